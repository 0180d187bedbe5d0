// Lower subsystem: includes nothing.
#pragma once
