#include "installer_fixture.h"
TEST(Placeholder3, None) {}
