#pragma once
// Makes patches in the dialect that the client's ApplyGdiffPatch reads.
#include <string>
#include <string_view>

// A patch that turns source into target: copies for stretches found in the source by
// block matching with a rolling hash, data for the rest, then the two check values.
std::string MakeGdiffPatch(std::string_view source, std::string_view target);

// The patch as a one-patch diff set; empty when the patch happens to contain the diff-set
// marker (the reader would cut it there), so the caller sends no patch instead.
std::string MakeDiffSet(std::string_view source, std::string_view target);
