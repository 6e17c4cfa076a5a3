// The agent framework: everything an agent needs.
#pragma once

#include "automation_capsule.h"
#include "ogx.h"
#include "ogx_types.h"
#include "qyogx.h"
#include "table_manager.h"
