/* Test helper: opens a window on $DISPLAY whose _NET_WM_PID is the given pid (default: this
 * process; "none": no such property), prints the window id in decimal, and keeps the window open
 * until its standard input ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

static xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

int main(int argc, char** argv) {
    int withPid = !(argc > 1 && strcmp(argv[1], "none") == 0);
    uint32_t pid = argc > 1 && withPid ? (uint32_t)strtoul(argv[1], NULL, 10) : (uint32_t)getpid();
    xcb_connection_t* connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "x_window_helper: cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 64, 64, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
    if (withPid) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                            intern(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    xcb_map_window(connection, window);
    /* A round trip: the property is set on the server before the id is announced. */
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), NULL));
    printf("%u\n", window);
    fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(connection);
    return 0;
}
