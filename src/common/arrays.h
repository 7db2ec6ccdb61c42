#pragma once
// Growable arrays shared by both programs.
#include <string>
#include <vector>

using TStringArray = std::vector<std::string>;
using TIntArray = std::vector<int>;
