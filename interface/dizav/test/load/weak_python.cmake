# Fails when libzandrel.so holds a strong (non-weak) undefined reference to an
# interpreter symbol: such a reference stops tclsh and java loading it.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t]U[ \t]+_?Py[A-Za-z0-9_]*" strong "${undefined}")
if(strong)
  string(REGEX REPLACE "[ \t]U[ \t]+" "" strong "${strong}")
  message(FATAL_ERROR "strong interpreter references (add them to interface/dizav/pie_weak.h): ${strong}")
endif()
string(REGEX MATCHALL "[ \t]w[ \t]+_?Py[A-Za-z0-9_]*" weak "${undefined}")
list(LENGTH weak n)
if(n EQUAL 0)
  message(FATAL_ERROR "no weak interpreter references found: is the Python face built in?")
endif()
message(STATUS "${n} weak interpreter references, no strong one")
