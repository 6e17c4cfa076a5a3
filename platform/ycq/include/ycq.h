// The configuration library: everything its callers use.
#pragma once

#include "ycq_agent.h"
#include "ycq_array.h"
#include "ycq_config.h"
#include "ycq_string.h"
#include "ycq_strstrmap.h"
#include "ycq_service.h"
#include "ycq_util.h"
