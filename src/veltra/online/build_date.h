#pragma once
// The day this program was built: the About box and "Check Online for Updates" show it.

struct TBuildDate {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;
};
// Written by the build each day it runs (build_date.cmake); SOURCE_DATE_EPOCH, when set,
// fixes it for reproducible builds.
TBuildDate BuildDate();
