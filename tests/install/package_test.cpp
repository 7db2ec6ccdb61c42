// The Debian package, made from this build folder as scripts/package makes it, unpacked into
// a throw-away root: the programs start there, and the desktop entry and metainfo validate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/files.h"
#include "run_program.h"
#include "test_env.h"
#include "veltra_cli.h"

namespace fs = std::filesystem;

namespace {

// The shell's command -v fails for an unknown name and also accepts a full path, as the one to
// cpack may be.
bool Have(const std::string& tool) {
  return RunCommand("command -v " + ShellQuote(tool)).status == 0;
}

TEST(Package, InstallsARunnableVeltra) {
  if (!Have("dpkg-deb") || !Have(VELTRA_CPACK)) GTEST_SKIP() << "dpkg-deb or cpack is missing";
  TTempDir out, root;
  TRun run = RunCommand(ShellQuote(VELTRA_CPACK) + " -G DEB --config " +
                            ShellQuote(std::string(VELTRA_BUILD_DIR) + "/CPackConfig.cmake") +
                            " -B " + ShellQuote(out.path()),
                        600);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string deb;
  for (const auto& e : fs::directory_iterator(out.path()))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << run.out;

  // Dependencies come from the libraries the programs link.
  run = RunCommand("dpkg-deb -f " + ShellQuote(deb) + " Package Version Depends");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Package: veltra\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string("Version: ") + kVeltraVersion), std::string::npos);
  for (const char* library : {"libc6", "libqt6widgets6", "libbz2", "libmicrohttpd"})
    EXPECT_NE(run.out.find(library), std::string::npos) << library << " in " << run.out;
  // The converters and the desktop's open command are recommended, not required.
  run = RunCommand("dpkg-deb -f " + ShellQuote(deb) + " Recommends");
  EXPECT_EQ(run.out, "poppler-utils, libreoffice-writer-nogui, xdg-utils\n");

  ASSERT_EQ(RunCommand("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(root.path())).status, 0);
  const std::string prefix = root.path() + std::string(VELTRA_INSTALL_PREFIX).substr(1) + "/";
  const std::string bin = prefix + "bin/";
  const std::string share = prefix + "share/";

  // Every program in bin/ starts from the unpacked root and knows its name.
  int programs = 0;
  for (const auto& e : fs::directory_iterator(bin)) {
    const std::string name = e.path().filename().string();
    run = RunCommand("env QT_QPA_PLATFORM=no-such-platform " + ShellQuote(e.path().string()) +
                     " --version");
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out, name + " " + kVeltraVersion + "\n");
    ++programs;
  }
  EXPECT_GE(programs, 6);

  const std::string desktop = share + "applications/example.korvanta.Veltra.desktop";
  run = RunCommand("desktop-file-validate " + ShellQuote(desktop));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out + run.err, "");  // not even a hint
  EXPECT_NE(ReadWholeFile(desktop).find("\nExec=veltra\n"), std::string::npos);

  run = RunCommand("appstreamcli validate --no-net " +
                   ShellQuote(share + "metainfo/example.korvanta.Veltra.metainfo.xml"));
  EXPECT_EQ(run.status, 0) << run.out << run.err;

  EXPECT_TRUE(FileExists(share + "icons/hicolor/scalable/apps/example.korvanta.Veltra.svg"));
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string s = std::to_string(size);
    const std::string icon =
        share + "icons/hicolor/" + s + "x" + s + "/apps/example.korvanta.Veltra.png";
    run = RunCommand("file -b " + ShellQuote(icon));
    EXPECT_NE(run.out.find("PNG image data, " + s + " x " + s), std::string::npos)
        << icon << run.out;
  }
  // Every program has its man page.
  for (const auto& e : fs::directory_iterator(bin)) {
    const std::string page = share + "man/man1/" + e.path().filename().string() + ".1.gz";
    run = RunCommand("man -l " + ShellQuote(page) + " | head -3");
    EXPECT_NE(run.out.find("NAME"), std::string::npos) << page << run.err;
  }

  // The copyright file in Debian's machine-readable format, and a changelog of this version.
  const std::string doc = share + "doc/veltra/";
  EXPECT_TRUE(ReadWholeFile(doc + "copyright")
                  .starts_with("Format: https://www.debian.org/doc/packaging-manuals/"
                               "copyright-format/1.0/\n"));
  run = RunCommand("gzip -dc " + ShellQuote(doc + "changelog.gz") +
                   " | dpkg-parsechangelog -S Version -l -");
  EXPECT_EQ(run.out, std::string(kVeltraVersion) + "\n") << run.err;

  // The library server's unit runs it without privileges and is not enabled by the package.
  const std::string unit = ReadWholeFile(prefix + "lib/systemd/system/veltra-librarian.service");
  EXPECT_NE(unit.find("ExecStart=" + std::string(VELTRA_INSTALL_PREFIX) + "/bin/veltra-librarian "),
            std::string::npos)
      << unit;
  for (const char* line : {"DynamicUser=yes", "NoNewPrivileges=yes", "ProtectSystem=strict"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  EXPECT_FALSE(FolderExists(root / "etc/systemd"));
  run = RunCommand("dpkg-deb -e " + ShellQuote(deb) + " " + ShellQuote(out / "control"));
  EXPECT_FALSE(FileExists(out / "control/postinst"));

  // The sample library a first start copies into the library: a books installer.
  if (VELTRA_HAS_SAMPLE_LIBRARY) {
    const std::string sample = prefix + "lib/veltra/King_James_Bible.run";
    struct stat st {};
    ASSERT_EQ(::stat(sample.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXOTH);
    run = RunCommand(ShellQuote(sample) + " --version");
    EXPECT_EQ(run.out, std::string("books ") + kVeltraVersion + "\n") << run.err;
    // Stripped, and still carrying its books: the whole library is there to install.
    run = RunCommand("file -b " + ShellQuote(sample));
    EXPECT_NE(run.out.find(", stripped"), std::string::npos) << run.out;
    EXPECT_GT(st.st_size, 1000000) << "no books carried";
  }
}

}  // namespace
