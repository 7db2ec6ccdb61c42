#pragma once
// Small folders of files for the installer tests, and reading them back.
#include <map>
#include <string>

using TTree = std::map<std::string, std::string>;  // relative path -> bytes

void MakeTree(const std::string& root, const TTree& files);
// Every file below root, by path relative to it.
TTree ReadTree(const std::string& root);
// Relative paths of the files below root whose time stamp is not the library's.
std::string FilesWithoutLibraryStamp(const std::string& root);

// A collection with what matters: CR LF text, LF-only text, an HTML page, a picture whose
// bytes include line-end bytes, a deep folder and names with blanks.
TTree SampleCollection();
