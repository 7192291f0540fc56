#pragma once

#include "credential_store.h"
#include "temp_environment.h"

#include <gtest/gtest.h>

// Where a test keeps its secrets: in the credential file, or in the Secret Service.
enum class CredentialBackend { file, secretService };

inline void PrintTo(CredentialBackend backend, std::ostream* out)
{
    *out << (backend == CredentialBackend::file ? "file" : "Secret Service");
}

inline std::string credentialBackendName(const ::testing::TestParamInfo<CredentialBackend>& info)
{
    return info.param == CredentialBackend::file ? "File" : "SecretService";
}

// A temporary environment that can also let the store reach the Secret Service. Those tests run
// under scripts/test.sh (a private, throw-away keyring, QUORVEL_TEST_SECRET_SERVICE=1) and on CI,
// where a Secret Service that does not answer is a failure; elsewhere they skip, so they never
// touch the user's own keyring.
class CredentialEnvironmentTest : public TempEnvironmentTest {
protected:
    static bool secretServiceTestsWanted()
    {
        return qgetenv("CI") == "true" || qgetenv("QUORVEL_TEST_SECRET_SERVICE") == "1";
    }

    // Afterwards the caller returns when IsSkipped() or HasFatalFailure().
    void useBackend(CredentialBackend backend)
    {
        if (backend == CredentialBackend::file)
            return;
        setEnv("QUORVEL_CREDENTIAL_BACKEND", std::nullopt);
        if (!secretServiceTestsWanted())
            GTEST_SKIP() << "Secret Service tests run under scripts/test.sh or with CI=true";
        ASSERT_TRUE(QuorvelCredentialStore::secretServiceAnswers()) << "no Secret Service answers on the session bus";
    }
};
