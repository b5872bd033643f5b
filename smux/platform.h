// The SMUX and SNMP platform layer: the one interface through which the rest of the daemon
// reaches the master, BER, OIDs, values and the MIB tree.
#pragma once

#include "smux/agentx.h"
#include "smux/agentx_session.h"
#include "smux/error.h"
#include "smux/methods.h"
#include "smux/mib.h"
#include "smux/oid.h"
#include "smux/pdu.h"
#include "smux/peer.h"
#include "smux/session.h"
#include "smux/value.h"
