/* Loads libzandrel.so into a program that has no Python interpreter: the
 * library's interpreter references are weak, so loading must succeed (as in
 * tclsh and java) and the module entry must still be exported. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s libzandrel.so\n", argv[0]);
    return 2;
  }
  if (dlsym(RTLD_DEFAULT, "Py_Initialize")) {
    fprintf(stderr, "this program must not contain an interpreter\n");
    return 1;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  if (!lib) {
    fprintf(stderr, "dlopen failed: %s\n", dlerror());
    return 1;
  }
  if (!dlsym(lib, "PyInit_dizav")) {
    fprintf(stderr, "PyInit_dizav not exported\n");
    return 1;
  }
  printf("loaded without an interpreter\n");
  return 0;
}
