/*
 * Works out the addresses of the online services. An override from the environment comes first,
 * then the local test flag, then the built-in values; the program and library addresses are built
 * on the resulting site address. Environment and flag file are looked up again at each call, so a
 * change takes effect without a restart of this code.
 */
#include "veltra/online/endpoints.h"

#include <cstdlib>

#include "common/files.h"
#include "common/program_folder.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/settings/settings_store.h"

namespace {

std::string OverrideUrl() {
  const char* env = std::getenv("VELTRA_SERVER_URL");
  std::string url = env ? TrimBlanks(env) : std::string();
  // The other addresses append their path directly, so the site address must end in a slash.
  if (!url.empty() && url.back() != '/') url += '/';
  return url;
}

// Strips scheme, user part, port and brackets: "user@host:8080/x" gives "host". With no path, npos
// minus start is still large enough for substr to run to the end.
std::string HostOf(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // An IPv6 literal is bracketed and holds colons of its own.
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool IsLocalTestMode() {
  return FileExists(ProgramFolder() + "localFlag.txt");
}

std::string SiteBaseUrl() {
  if (std::string url = OverrideUrl(); !url.empty()) return url;
  return IsLocalTestMode() ? VELTRA_LOCAL_SITE_URL : VELTRA_SITE_URL;
}

std::string RpcProgramUrl() {
  return SiteBaseUrl() + "products/veltra/Veltra_Librarian.exe";
}
std::string WebProgramUrl() {
  return SiteBaseUrl() + "products/Veltra/Veltra_Librarian.exe";
}
std::string LibraryBaseUrl() {
  return SiteBaseUrl() + "products/" + "Veltra" + "/library/";
}

std::string PublisherSiteUrl() {
  if (!OverrideUrl().empty() || IsLocalTestMode()) return SiteBaseUrl();
  return VELTRA_PUBLISHER_URL;
}

std::string ServerHostAddress() {
  // With no address built in, the probe goes where the requests go.
  if (!OverrideUrl().empty() || IsLocalTestMode() || std::string(VELTRA_SERVER_ADDRESS).empty())
    return HostOf(SiteBaseUrl());
  return VELTRA_SERVER_ADDRESS;
}

// A colon marks a port only after any closing bracket, as an IPv6 literal has colons too.
// "host:8080" gives 8080; "host:0" or "host:70000" falls back to the scheme's default.
int ServerPort() {
  const std::string url = SiteBaseUrl();
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  const std::size_t close = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    const int port = std::atoi(authority.c_str() + colon + 1);
    if (port > 0 && port < 65536) return port;
  }
  return url.rfind("https:", 0) == 0 ? 443 : 80;
}

std::string ProductScrambleKey() {
  // A key stored as empty text counts as not set.
  std::string key = ReadRegString(kRegRoot, "Scramble Key", kDefaultScrambleKey);
  return key.empty() ? std::string(kDefaultScrambleKey) : key;
}
