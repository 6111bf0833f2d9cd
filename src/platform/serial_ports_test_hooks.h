// The port list's test hooks live in the transport; this name stays for the tests that include it.
#pragma once

#include "transport/port_list_test_hooks.h"
