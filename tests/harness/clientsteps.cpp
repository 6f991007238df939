/*
 * Plays a written client scenario: a step is either a D-Bus call, whose reply must be normal, or a
 * simulator command, which must bring a status signal. QVERIFY2 returns from this function on
 * failure, so later steps do not run, but the caller carries on unless it checks for the failure
 * itself.
 */
#include "clientsteps.h"

#include "replyoutcome.h"
#include "servicefixture.h"

#include <QTest>

void runClientSteps(ServiceFixture &fixture, const QStringList &steps)
{
    ServiceFixture::Proxy &proxy = fixture.proxy();
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        QString outcome;
        if (step.endsWith(QLatin1Char('+')) || step.endsWith(QLatin1Char('-'))) {
            outcome = replyOutcome(proxy.Claim(step.chopped(1), step.endsWith(QLatin1Char('+'))));
        } else if (words.first() == QLatin1String("enroll")) {
            outcome = replyOutcome(proxy.Enroll(words.value(1), words.value(2)));
        } else if (step == QLatin1String("verify")) {
            outcome = replyOutcome(proxy.Verify(QString()));
        } else if (step == QLatin1String("stop enroll")) {
            outcome = replyOutcome(proxy.StopEnroll());
        } else if (step == QLatin1String("stop verify")) {
            outcome = replyOutcome(proxy.StopVerify());
        } else {
            // Counted before the command is sent, so a signal that arrives before the wait begins
            // still counts.
            const int seen = fixture.recorder().count();
            QVERIFY_SIMULATOR(fixture.simulator(), step);
            QVERIFY2(fixture.recorder().waitForCount(seen + 1), qPrintable(step));
        }
        QVERIFY2(outcome.isEmpty(), qPrintable(step + QStringLiteral(": ") + outcome));
    }
}
