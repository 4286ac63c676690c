#pragma once

#include <string>

// What platform_uuid_command() hands to the shell in the utilities tests.
extern std::string gFakeUuidCommand;
