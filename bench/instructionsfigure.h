// Instructions per report and per call, counted by callgrind.
#pragma once

namespace bench {

class Context;

void measureInstructions(Context &c);

} // namespace bench
