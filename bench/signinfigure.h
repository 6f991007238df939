// Sign-in: from the touch to the user signed in through pam_goodix, beside a plain client's signal.
#pragma once

namespace bench {

class Context;

void measureSignIn(Context &c);

} // namespace bench
