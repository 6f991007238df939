#pragma once

#include <QStringList>

class ServiceFixture;

// Runs a client's steps against the fixture's daemon, one word list each,
// and fails the running test at the first step that does not go as
// planned:
//   "ID+" / "ID-"        Claim(ID, true) / Claim(ID, false), answered normally
//   "enroll ID FINGER"   Enroll(ID, FINGER), answered normally
//   "verify"             Verify("")
//   "stop enroll"        StopEnroll(); "stop verify" StopVerify()
//   anything else        a simulator command whose one status signal is
//                        waited for (a report, a late report, a touch)
void runClientSteps(ServiceFixture &fixture, const QStringList &steps);
