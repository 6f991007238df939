#pragma once

class QProcess;

// Ends a program the harness started: asks it to terminate, and kills it if
// it has not ended within five seconds. Nothing if it is not running.
void endProcess(QProcess &process);
