#pragma once
// The application update is a program that Veltra writes and starts, so it is taken only
// with the publisher's signed release manifest. The public key is the setting "Update Public
// Key" when that is set (several keys separated by ",", for a change of keys), else the build
// setting; without either there is no update service.
#include <string>

#include "veltra/online/release_manifest.h"

std::string UpdatePublicKey();
bool UpdateServiceEnabled();
