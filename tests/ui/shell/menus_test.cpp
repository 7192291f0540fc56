#include "help_commands.h"
#include "quorvel_commands.h"
#include "shell_fixture.h"

