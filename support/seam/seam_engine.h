// The script-engine interface the engines of this directory implement.
#ifndef SEAM_ENGINE_H
#define SEAM_ENGINE_H

#include "kernel/dare/dare_script_engine.h"

#endif
