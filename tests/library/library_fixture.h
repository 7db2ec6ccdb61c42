#pragma once
// A fresh program folder and settings store for each test, with nothing chosen yet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "test_env.h"
#include "veltra/library/library_paths.h"

class TLibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<TTempDir>();
    config_ = std::make_unique<TTempDir>();
    setenv("VELTRA_HOME", home_->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
    SetLibrarySwitchSteps({});
    // The library of the test before is gone with its folders; its shelves must not be
    // stored into this test's settings.
    ActiveBookshelves().clear();
  }
  void TearDown() override { SetLibrarySwitchSteps({}); }

  std::string Home() const { return home_->path(); }
  std::string Root() const { return home_->path() + "Library/"; }
  // A file below the library root, folders made on the way.
  std::string Book(const std::string& relative, const std::string& text = "In the beginning.") {
    return MakeFile(Root() + relative, text);
  }

 private:
  std::unique_ptr<TTempDir> home_;
  std::unique_ptr<TTempDir> config_;
};

// One QApplication for the test program (widgets on the offscreen platform).
void EnsureApplication();
