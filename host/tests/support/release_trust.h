// Test builds only (CMake refuses to link this into the shipped program): the
// release source a test starts on this machine. The updater then also takes
// releases from https://localhost, trusting the authority and the minisign
// key that the test made for its run.
#pragma once

#include <string>

#include "desktop/app.h"
#include "updater/update_rules.h"

namespace velto::test {

// The official sources plus localhost, with `ca_file` as TLS trust and
// `pubkey` (Base64 of a minisign key file) in place of the built-in key.
updater::ReleaseSources loopback_release_sources(const std::string& ca_file, const std::string& pubkey);

// The probe's: with VELTO_PROBE_RELEASE_CA (a PEM file) and
// VELTO_PROBE_RELEASE_PUBKEY both set, its updater uses those sources.
void apply_release_sources_from_env(desktop::AppBuilder& builder);

}  // namespace velto::test
