#pragma once
// Addresses of the online services. Their values are build settings; the environment
// variable VELTRA_SERVER_URL replaces the site address (a self-hosted library server), and
// a file "localFlag.txt" in the program folder switches to the local-host forms.
#include <string>

bool IsLocalTestMode();

std::string SiteBaseUrl();     // ends in "/"
std::string RpcProgramUrl();   // every server call
std::string WebProgramUrl();   // pages opened in the browser
std::string LibraryBaseUrl();  // document images, ends in "/"
std::string PublisherSiteUrl();
std::string ServerHostAddress();  // host of the reachability probe
// The TCP port the requests go to (the site address's port, else 80 or 443 by its scheme).
int ServerPort();

// The request scrambling key: the setting "Scramble Key" below the root key, with the
// product's key as its default. The library server must be configured with the same word.
std::string ProductScrambleKey();
