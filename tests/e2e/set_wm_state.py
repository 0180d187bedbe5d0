#!/usr/bin/env python3
"""Sets a window's WM_STATE property, as a window manager does when it iconifies a window (3)
or shows it again (1). The window tests run under an Xvfb with no window manager; this gives
the launcher the answer one would give to its request to be minimised.

Usage: set_wm_state.py WINDOW_ID STATE   (DISPLAY must be set)
"""

import ctypes
import ctypes.util
import sys


def main():
    window, state = int(sys.argv[1], 0), int(sys.argv[2])
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        print("set_wm_state: no display", file=sys.stderr)
        return 1
    atom = x11.XInternAtom(display, b"WM_STATE", 0)
    data = (ctypes.c_long * 2)(state, 0)  # the state and no icon window; format 32 is a C long
    x11.XChangeProperty(display, window, atom, atom, 32, 0, data, 2)  # PropModeReplace
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
