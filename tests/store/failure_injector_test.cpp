/*
 * Checks that QuorvelFailureInjector::checkpoint ends the process only when the enabling variable
 * is exactly "1" and the failure point variable names the point exactly. The enabled case runs as
 * a death test expecting exit code 86. A parameterised suite sets near-miss pairs and expects the
 * call to return.
 */
#include "failure_injector.h"

#include "temp_environment.h"

#include <string>

namespace {

class FailureInjectorTest : public TempEnvironmentTest {};

TEST_F(FailureInjectorTest, EndsTheProcessAtTheNamedPointWhenEnabled)
{
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "backup-after-copy");
    // The checkpoint runs in a child process; the parent passes only if that child exits with code
    // 86, whatever it prints.
    EXPECT_EXIT(QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::backupAfterCopy),
                ::testing::ExitedWithCode(86), "");
}

// One pair of environment settings; an empty optional shows as "unset" when printed.
struct Inactive {
    std::optional<QByteArray> enabled;
    std::optional<QByteArray> point;

    // GoogleTest uses this to show each parameter readably when a case fails.
    friend void PrintTo(const Inactive& value, std::ostream* out)
    {
        auto show = [](const std::optional<QByteArray>& v) { return v ? '"' + v->toStdString() + '"' : std::string("unset"); };
        *out << show(value.enabled) << ' ' << show(value.point);
    }
};

class FailureInjectorInactiveTest : public FailureInjectorTest,
                                    public ::testing::WithParamInterface<Inactive> {};

TEST_P(FailureInjectorInactiveTest, ReturnsUnlessBothVariablesMatchExactly)
{
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", GetParam().enabled);
    setEnv("QUORVEL_FAILURE_POINT", GetParam().point);
    // If the checkpoint fired here, the process would end with code 86 and the test would fail
    // instead of reaching SUCCEED.
    QuorvelFailureInjector::checkpoint("backup-after-copy");
    SUCCEED();
}

// Each case misses by one detail: no switch, "true" or a leading space instead of "1", no point,
// different letter case, a trailing space, or another point's name.
INSTANTIATE_TEST_SUITE_P(Cases, FailureInjectorInactiveTest,
                         ::testing::Values(Inactive {std::nullopt, "backup-after-copy"},
                                           Inactive {"true", "backup-after-copy"},
                                           Inactive {" 1", "backup-after-copy"},
                                           Inactive {"1", std::nullopt},
                                           Inactive {"1", "Backup-After-Copy"},
                                           Inactive {"1", "backup-after-copy "},
                                           Inactive {"1", "migration-before-commit"}));

}
