// The port list lives in the transport; this name stays for the front ends that include it.
#pragma once

#include "transport/port_list.h"
