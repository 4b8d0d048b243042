#pragma once
// Loads the fixture configuration once for the whole test executable.
#include <string>

#include "../e2e/e2e_fixture.h"

// Users: admin=secret, Mixed=PassWord, digest=MD5("pw") in upper case, and a name
// with both kinds of quote. DVR servers: b and a, where a sorts first.
const CConfigFiles& LoadFixtureConfiguration();
