#pragma once

// How far an enrollment has come, in the stages the desktops count. They
// show (stages passed + 1) / stages and expect exactly 1.0 when the
// enrollment completes, while the sensor library reports progress in
// percent, as often as it likes and not always rising. So progress reports
// never pass the next-to-last stage, each report counts at least one stage
// while there is room, and completion makes up the rest.
class EnrollStages
{
public:
    static constexpr int count = 10;

    // A progress report of `percent`; how many stages it passes (0 or more).
    int progress(int percent);
    // The enrollment completed; the stages still to pass before saying so.
    int complete();
    int passed() const { return m_passed; }
    void reset() { m_passed = 0; }

private:
    int m_passed = 0;
};
