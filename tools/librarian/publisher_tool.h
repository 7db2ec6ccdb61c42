#pragma once
// The publisher's commands of veltra-librarian: release keys and signatures ("keygen",
// "sign", "verify"), the check the server makes before it offers an update, and "plain",
// which turns scrambled books back into text a publisher can edit.
#include <string>

#include "librarian_server.h"

// Runs "veltra-librarian keygen|sign|verify|plain ..." when argv[1] names one of them and
// returns its exit status; -1 when it names none.
int RunPublisherCommand(int argc, char** argv);

// Why the configured update may not be offered (no file, no signed manifest, a manifest or
// signature that does not verify under update_public_key=, another version); empty text
// when it may, or when no update is configured.
std::string OfferedUpdateProblem(const TLibrarianConfig& config);
