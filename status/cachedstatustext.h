// The status texts of the detail records, each made once by StatusText()
// and then handed out again: reports only ever need a few hundred different
// texts, and building one through the JSON classes costs far more than
// looking it up. For the main thread, where every report is handled.
#pragma once

#include "enrollstatus.h"
#include "verifystatus.h"

#include <QString>

QString EnrollStatusText(const EnrollStatus &status);
QString VerifyStatusText(const VerifyStatus &status);
// The text of an empty detail object.
QString EmptyStatusText();
