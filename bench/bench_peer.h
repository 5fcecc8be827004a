// A peer run as a command of its own (a Java program, a script): it prints
// "name value" lines, timed on its own side.
#pragma once

#include <cstdio>
#include <map>
#include <string>

namespace bench_peer {

// Runs `command` through the shell and reads its "name value" lines into
// `*got`. False when it cannot start or does not exit with 0.
inline bool run(const std::string& command, std::map<std::string, double>* got) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char buf[256], name[128];
  double value = 0;
  while (fgets(buf, sizeof buf, p) != nullptr)
    if (sscanf(buf, "%127s %lf", name, &value) == 2) (*got)[name] = value;
  return pclose(p) == 0;
}

}  // namespace bench_peer
