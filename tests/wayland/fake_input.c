// Keys and a pointer for tests under KWin, which has no input devices when
// headless: KWin's fake input, which it grants to a program whose desktop
// entry lists org_kde_kwin_fake_input.
//
//   kavri-fake-input STEP...
//     move X Y      the pointer to (X, Y) of the layout
//     down, up      the left button
//     keys CHORD    a chord pressed and let go: ctrl+t, Escape, Return
//     type TEXT     text typed key by key (US layout: letters, digits, ./-_:~ space)
//     wait MS       a pause, for the client under the pointer to react
#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <wayland-client.h>

#define BTN_LEFT 0x110

static struct org_kde_kwin_fake_input* fake;

static void global(
    void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, NULL);
}

// Linux input key codes of the keys the tests press.
static int key_code(const char* name)
{
    static const struct {
        const char* name;
        int code;
    } named[] = {{"ctrl", 29}, {"shift", 42}, {"alt", 56}, {"Escape", 1}, {"Return", 28}, {"Tab", 15},
        {"space", 57}, {"F1", 59}, {"F4", 62}, {"Up", 103}, {"Left", 105}, {"Right", 106}, {"Down", 108}};
    static const char letters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    for (size_t i = 0; i < sizeof named / sizeof named[0]; ++i)
        if (strcasecmp(name, named[i].name) == 0)
            return named[i].code;
    if (strlen(name) == 1)
        for (size_t i = 0; i < sizeof letters - 1; ++i)
            if (letters[i] == name[0])
                return (int)(16 + i);
    return -1;
}

// Key code of a character on a US keyboard; *shift tells whether it needs Shift.
static int char_code(char c, int* shift)
{
    static const char plain[] = "1234567890-=", shifted[] = "!@#$%^&*()_+";
    static const struct {
        char c;
        int code;
        int shift;
    } other[] = {{' ', 57, 0}, {'.', 52, 0}, {'/', 53, 0}, {',', 51, 0}, {';', 39, 0}, {':', 39, 1},
        {'~', 41, 1}, {'\'', 40, 0}, {'"', 40, 1}};
    *shift = 0;
    if (c >= 'A' && c <= 'Z') {
        *shift = 1;
        c = (char)(c - 'A' + 'a');
    }
    if (c >= 'a' && c <= 'z') {
        const char name[2] = {c, 0};
        return key_code(name);
    }
    for (int i = 0; plain[i]; ++i)
        if (c == plain[i] || c == shifted[i]) {
            *shift = c == shifted[i];
            return 2 + i;
        }
    for (size_t i = 0; i < sizeof other / sizeof other[0]; ++i)
        if (c == other[i].c) {
            *shift = other[i].shift;
            return other[i].code;
        }
    return -1;
}

static void key(struct wl_display* display, int code, int down)
{
    org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)code, (uint32_t)down);
    wl_display_roundtrip(display);
    pause_ms(20);
}

static int type_text(struct wl_display* display, const char* text)
{
    for (const char* c = text; *c; ++c) {
        int shift;
        const int code = char_code(*c, &shift);
        if (code < 0) {
            fprintf(stderr, "kavri-fake-input: cannot type %c\n", *c);
            return 0;
        }
        if (shift)
            key(display, 42, 1);
        key(display, code, 1);
        key(display, code, 0);
        if (shift)
            key(display, 42, 0);
    }
    return 1;
}

static int press_chord(struct wl_display* display, const char* chord)
{
    int codes[4], count = 0;
    char copy[64];
    snprintf(copy, sizeof copy, "%s", chord);
    for (char* part = strtok(copy, "+"); part && count < 4; part = strtok(NULL, "+")) {
        if ((codes[count] = key_code(part)) < 0) {
            fprintf(stderr, "kavri-fake-input: no key %s\n", part);
            return 0;
        }
        ++count;
    }
    for (int i = 0; i < count; ++i)
        key(display, codes[i], 1);
    for (int i = count - 1; i >= 0; --i)
        key(display, codes[i], 0);
    return 1;
}

int main(int argc, char** argv)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "kavri-fake-input: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(
            stderr, "kavri-fake-input: the compositor offers no fake input (version 4) to this program\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "Kavri tests", "drive Kavri in its tests");
    wl_display_roundtrip(display);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "move") == 0 && i + 2 < argc) {
            org_kde_kwin_fake_input_pointer_motion_absolute(
                fake, wl_fixed_from_int(atoi(argv[i + 1])), wl_fixed_from_int(atoi(argv[i + 2])));
            i += 2;
        } else if (strcmp(argv[i], "down") == 0 || strcmp(argv[i], "up") == 0) {
            org_kde_kwin_fake_input_button(fake, BTN_LEFT, argv[i][0] == 'd');
        } else if (strcmp(argv[i], "keys") == 0 && i + 1 < argc) {
            if (!press_chord(display, argv[++i]))
                return 2;
        } else if (strcmp(argv[i], "type") == 0 && i + 1 < argc) {
            if (!type_text(display, argv[++i]))
                return 2;
        } else if (strcmp(argv[i], "wait") == 0 && i + 1 < argc) {
            wl_display_roundtrip(display);
            pause_ms(atol(argv[++i]));
        } else {
            fprintf(stderr, "kavri-fake-input: cannot read step %s\n", argv[i]);
            return 2;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "kavri-fake-input: the compositor closed the connection\n");
            return 1;
        }
    }
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
