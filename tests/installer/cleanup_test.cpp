#include "installer_fixture.h"
TEST(Placeholder2, None) {}
