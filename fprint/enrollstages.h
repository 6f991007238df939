#pragma once

// How far an enrollment has come, in the stages the desktops count, from the
// progress in percent that the sensor library reports (as often as it likes,
// not always rising). GNOME Settings counts every enroll-stage-passed and the
// enroll-completed against `count` and expects exactly 1.0 at completion;
// KDE draws stages passed / `count`, full at completion, animating each
// change for half a second and losing a change that arrives meanwhile. So a
// report passes at most one stage, the stages passed stop one short of
// `count`, and completion, the last stage, comes on its own.
//
// Five stages fit the simulated sensor's five touches (reports at 20, 40,
// 60 and 80 %) and every library whose steps divide 20 % (10 % steps pass a
// stage every second report); a library with fewer reports completes short,
// which GNOME (with a warning in its log) and KDE make up at completion.
class EnrollStages
{
public:
    static constexpr int count = 5;

    // A progress report of `percent`: whether it passes a stage.
    bool progress(int percent);
    int passed() const { return m_passed; }
    void reset() { m_passed = 0; }

private:
    int m_passed = 0;
};
