// The state behind DamoField and DamoExtract; only their sources include it.
#ifndef DAMO_EXTRACT_IMPL_H
#define DAMO_EXTRACT_IMPL_H

#include "kernel/damo/damo_extract.h"
#include "kernel/zod/zod_bigtree.h"

class TeraTransform;
class ZodTimer;

class _DamoField {
public:
  ZodAttach memAt;  // name, concatenation text, cached results
  char* strName = nullptr;
  char* sepStr = nullptr;
  int fieldSource = -1;
  int subCount = 0;
  int fieldSep = '\t';
  int useCache = 0;
  int useControl = 0;
  TeraTransform* normObj = nullptr;  // owned
  TeraTransform* statObj = nullptr;  // owned
  DamoField* subFields[DamoField::MAX_SUBFIELDS] = {};  // owned
  ZodBigTree<char*> cacheSet;  // source value to transformed value (owned by memAt)
};

class _DamoExtract : public ZodAttach {
public:
  struct FieldTiming {
    const char* fieldName;
    double timeSec;
  };

  int numSourceFields = 0;
  int sourceType = DamoExtract::UNTYPED;
  int numSource = 0;
  char sourceSep = (char)0xFF;
  int sourceHeader = -1;
  char* sourceFile = nullptr;
  TeraTransform* decodeCfg = nullptr;  // owned
  int numFields = 0;
  int zddataHeader = 0;
  char* zddataFile = nullptr;
  int arrayLen = 0;
  DamoField** fieldArray = nullptr;  // owned fields
  ZodTimer** fieldTimer = nullptr;   // process-wide named timers, or null
  int* tabStops = nullptr;
  int tabLen = 0;
  char textQuote = 0;
  char escapeChar = 0;
  int sFieldsNum = 0;
  char* dataSource = nullptr;
  char* userName = nullptr;
  char* passWord = nullptr;
  char* securePass = nullptr;
  char* keyFile = nullptr;
  char* sqlStatement = nullptr;
  char* xpathRecord = nullptr;
  char** xpathFields = nullptr;
  char** xpathNamespaces = nullptr;
  int nsLength = 0;
  char* jmespathRecord = nullptr;
  char** jmespathFields = nullptr;

  // The output lines of one record, owned by `at`; "" when it yields nothing.
  char* build_record(const char* const* fields, int count, ZodAttach* at);
  void report_timing(ZodReporter* rep);
};

#endif
