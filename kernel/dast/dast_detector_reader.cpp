#include "kernel/dast/dast_detector_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dast/dast_detector.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr int EXTRA_BUFFER_SIZE = 1000;
constexpr int STRINGS_BUFFER_SIZE = 10000;

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

FILE* refuse(ZodReporter* rep, const char* name, const char* why) {
  reporter(rep)->ev_wprintf("Cannot open '%s' for the detector: %s", name ? name : "", why);
  return nullptr;
}

// The part of `name` below `dir`: a name that starts with the directory
// (as the base builds its file names) loses that start, another relative name
// is taken as it is, and another absolute name is refused (null).
const char* relative_part(const char* dir, const char* name) {
  size_t n = strlen(dir);
  while (n > 1 && dir[n - 1] == '/') --n;
  bool root = n == 1 && dir[0] == '/';
  if (strncmp(name, dir, n) == 0 && (name[n] == '/' || root)) return name + n;
  return name[0] == '/' ? nullptr : name;
}

}  // namespace

FILE* dast_open_below(const char* base_dir, const char* name, ZodReporter* rep) {
  if (name == nullptr || name[0] == 0) return refuse(rep, name, "no file name");
  const char* dir = base_dir && base_dir[0] ? base_dir : ".";
  const char* rel = relative_part(dir, name);
  if (rel == nullptr) return refuse(rep, name, "the file lies outside the base's directory");
  std::vector<std::string> parts;
  for (const char* p = rel; *p;) {
    const char* slash = strchr(p, '/');
    size_t len = slash ? (size_t)(slash - p) : strlen(p);
    std::string part(p, len);
    if (part == "..") return refuse(rep, name, "'..' is not allowed in the name");
    if (!part.empty() && part != ".") parts.push_back(part);
    p += len;
    if (*p == '/') ++p;
  }
  if (parts.empty()) return refuse(rep, name, "the name names no file");
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuse(rep, name, "the base's directory cannot be opened");
  // Component by component with O_NOFOLLOW: a planted link cannot lead out.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return refuse(rep, name, "a directory on the way is missing or a link");
    fd = next;
  }
  // O_NONBLOCK keeps a planted FIFO from blocking the open.
  int file = openat(fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  int err = errno;
  ::close(fd);
  if (file < 0)
    return refuse(rep, name, err == ELOOP ? "the file is a symbolic link" : strerror(err));
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(file);
    return refuse(rep, name, "not a regular file");
  }
  int flags = fcntl(file, F_GETFL);
  if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
  FILE* stream = fdopen(file, "r");
  if (stream == nullptr) {
    ::close(file);
    return refuse(rep, name, "the stream cannot be made");
  }
  return stream;
}

// ---- extra file ----

DetectorExtraReader::DetectorExtraReader(FILE* stream, const char* name)
    : internalReader(new ZodFileInput(name, EXTRA_BUFFER_SIZE, true, stream)),
      curField(nullptr),
      curPenalty(0),
      curItems(nullptr),
      numCurItems(0),
      curIndex(0),
      lineNum(0) {}

DetectorExtraReader::~DetectorExtraReader() { delete internalReader; }

int DetectorExtraReader::next() {
  char* line = nullptr;
  if (internalReader->read_line(&line, &lineNum) < 0) return 0;
  ++curIndex;
  char* first = strchr(line, '\t');
  char* second = first ? strchr(first + 1, '\t') : nullptr;
  if (second == nullptr) {
    numCurItems = first ? 2 : 1;
    ZodReporter::use_default()->ev_wprintf(
        "Invalid format for detector extra file. Expected format "
        "'<fieldname><tab><penalty><tab><entry>' but found string '%s'",
        line);
    return -1;
  }
  numCurItems = 3;
  *first = 0;
  *second = 0;
  // The penalty shares the id with the field number: only 0..255 fits.
  const char* p = first + 1;
  int penalty = 0;
  bool ok = *p != 0;
  for (; *p && ok; ++p) {
    ok = *p >= '0' && *p <= '9';
    penalty = penalty * 10 + (*p - '0');
    if (penalty > DastDetector::MAX_PENALTY) ok = false;
  }
  if (!ok) {
    ZodReporter::use_default()->ev_wprintf(
        "Invalid penalty '%s' in line %lld of the detector extra file: expected 0 to 255; "
        "line skipped",
        first + 1, (long long)lineNum + 1);
    return -1;
  }
  curField = line;
  curPenalty = penalty;
  curItems = second + 1;
  return 1;
}

// ---- detector reader ----

DetectorReader::DetectorReader(int num_fields, DetectorField* d_fields, const char* extra_file,
                               ZodReporter* rep, const char* base_dir)
    : repObj(rep),
      curIndex(1),
      curPenalty(0),
      idOffsets(nullptr),
      curField(extra_file && extra_file[0] ? -2 : -1),
      numFields(num_fields > 0 ? num_fields : 0),
      dFields(d_fields),
      aInput(nullptr),
      inputReader(nullptr),
      extraReader(nullptr),
      extraFile(extra_file),
      prefixLen(0),
      suffixLen(0),
      baseDir(base_dir) {
  if (numFields > DastDetector::MAX_FIELDS) numFields = DastDetector::MAX_FIELDS;
  idOffsets = new Large[numFields > 0 ? numFields : 1]();
  open_next();
}

DetectorReader::~DetectorReader() {
  close_sources();
  delete[] idOffsets;
}

void DetectorReader::close_sources() {
  delete inputReader;
  inputReader = nullptr;
  delete aInput;
  aInput = nullptr;
  delete extraReader;
  extraReader = nullptr;
}

void DetectorReader::open_next() {
  close_sources();
  while (!openFailed) {
    ++curField;
    if (curField >= numFields) return;
    if (curField == -1) {
      if (extraFile == nullptr || extraFile[0] == 0 || extraDone) continue;
      ZodReporter::printf(repObj, "Reading strings from %s\n", extraFile);
      FILE* stream = dast_open_below(baseDir, extraFile, repObj);
      if (stream == nullptr) {
        openFailed = true;
        return;
      }
      extraReader = new DetectorExtraReader(stream, extraFile);
      return;
    }
    int k = curField;
    Large g = (k == 0 && extraFile && extraFile[0]) ? (Large)(numFields + 2) * 256 : curIndex;
    curIndex = g + 1;
    idOffsets[k] = curIndex;
    if (dFields == nullptr) continue;
    DetectorField& f = dFields[k];
    f.idOffset = curIndex;
    if (f.teraName == nullptr || f.teraName[0] == 0) continue;
    ZodReporter::printf(repObj, "Reading strings from %s\n", f.teraName);
    FILE* stream = dast_open_below(baseDir, f.teraName, repObj);
    if (stream == nullptr) {
      openFailed = true;
      return;
    }
    aInput = new ZodFileInput(f.teraName, STRINGS_BUFFER_SIZE, true, stream);
    inputReader = new TeraStandardReader(aInput, 16);
    prefixLen = f.preFix ? (int)strlen(f.preFix) : 0;
    suffixLen = f.sufFix ? (int)strlen(f.sufFix) : 0;
    return;
  }
}

int DetectorReader::extra_line(const char** string, Large* info, VInt* line_num) {
  int rc = extraReader->next();
  if (rc == 0) {
    extraDone = true;
    open_next();
    return 0;
  }
  if (rc < 0) return -1;
  int k = -1;
  for (int i = 0; i < numFields && dFields && k < 0; ++i)
    if (dFields[i].fieldName && strcmp(dFields[i].fieldName, extraReader->curField) == 0) k = i;
  // A line for a field the detector does not have is skipped silently.
  if (k < 0) return -1;
  curPenalty = extraReader->curPenalty;
  *string = extraReader->curItems;
  *info = (Large)(k + 1) * 256 + (Large)curPenalty;
  *line_num = extraReader->lineNum;
  return 1;
}

int DetectorReader::field_line(const char** string, Large* info, VInt* line_num) {
  const char* s = nullptr;
  Large b = 0;
  VInt ln = 0;
  int rc = inputReader->get_line(&s, &b, &ln);
  if (rc == 0) {
    open_next();
    return 0;
  }
  if (rc < 0) return -1;
  Large offset = idOffsets[curField];
  // Ids must stay below the invalid id 0xFFFFFFFF.
  if (b >= 0xFFFFFFFFu - offset) {
    ZodReporter::use_default()->ev_wprintf(
        "Id %u of line %lld in %s does not fit the detector's id space; line skipped", b,
        (long long)ln + 1, dFields[curField].teraName);
    return -1;
  }
  const DetectorField& f = dFields[curField];
  if (prefixLen > 0 || suffixLen > 0) {
    memAt.release();
    std::string joined;
    if (f.preFix) joined += f.preFix;
    joined += s ? s : "";
    if (f.sufFix) joined += f.sufFix;
    s = memAt.attach(joined.c_str(), (long)joined.size());
  }
  *string = s;
  *info = b + offset;
  *line_num = ln;
  return 1;
}

int DetectorReader::get_line(const char** string, Large* info, VInt* line_num) {
  for (;;) {
    if (openFailed || curField >= numFields) return 0;
    int rc;
    if (curField == -1 && extraReader) {
      rc = extra_line(string, info, line_num);
    } else if (curField >= 0 && inputReader) {
      rc = field_line(string, info, line_num);
    } else {
      open_next();
      continue;
    }
    if (rc > 0) {
      // The highest id so far: a strings file out of order cannot make the
      // next field's ids overlap this one's.
      if (*info > curIndex) curIndex = *info;
      return 1;
    }
  }
}

int DetectorReader::rewind() {
  close_sources();
  curIndex = 1;
  curField = -1;
  extraDone = true;
  prefixLen = suffixLen = 0;
  open_next();
  return 0;
}
