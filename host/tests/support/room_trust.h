// Test builds only (CMake refuses to link this into the shipped program): the
// stand-in sync server's TLS listener, whose certificate a test made for its
// run, accepted by the application's views for 127.0.0.1 so the page can join
// its rooms over wss:.
#pragma once

#include "desktop/app.h"

namespace velto::test {

// The probe's: with VELTO_PROBE_ROOM_CERT (the stand-in's PEM certificate)
// set, its views accept that certificate from 127.0.0.1 and from no other host.
void apply_room_trust_from_env(desktop::AppBuilder& builder);

}  // namespace velto::test
