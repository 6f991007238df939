#pragma once

#include "fpgoodix.h"

#include <QDebug>

// Writes a whole report to the log, both readings of each union included.
QDebug operator<<(QDebug debug, goodix::_FpRequest const &request);
