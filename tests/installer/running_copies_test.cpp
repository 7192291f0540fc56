#include "installer_fixture.h"
TEST(Placeholder, None) {}
