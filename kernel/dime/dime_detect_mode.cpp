#include "kernel/dime/dime_detect_mode.h"

template DetectModeResource<DimePruneRecallOptions>::Table& DetectModeResource<DimePruneRecallOptions>::table();
template DetectModeResource<DimeSupportRecallOptions>::Table& DetectModeResource<DimeSupportRecallOptions>::table();
template DetectModeResource<DimeSwitchRecallOptions>::Table& DetectModeResource<DimeSwitchRecallOptions>::table();
template DetectModeResource<DimeVoteRecallOptions>::Table& DetectModeResource<DimeVoteRecallOptions>::table();
