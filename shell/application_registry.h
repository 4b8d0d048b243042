// The class registration script of the application object, compiled at build
// time from resources/application.rgs.
#pragma once

#include <cstdint>

#include "atl/registry_program.h"

extern const std::uint32_t kApplicationRegistryWords[];
extern const ATL::CRegistryProgramString kApplicationRegistryStrings[];
extern const ATL::CRegistryProgramDword kApplicationRegistryDwords[];
extern const ATL::CRegistryProgramBinary kApplicationRegistryBinaries[];
