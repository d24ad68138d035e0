// The GUI set-up, the options-menu state, toasts, save-state slot names and
// the GUI layer of each presented frame.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imgui.h"
#include "imgui_impl_sdl3.h"
#include "imgui_impl_sdlrenderer3.h"
#include "options.h"
#include "ui_internal.h"

SDL_Window *menu_window = nullptr;
SDL_Renderer *menu_renderer = nullptr;
bool menu_open = false;
bool menu_focus_wanted = false;
int32_t menu_request = MENU_REQUEST_NONE;
char toast_text[TOAST_TEXT_SIZE] = "";
uint64_t toast_deadline_ms = 0;

// What of the GUI has been set up, so that shut-down and every later call
// only reach what exists.
static bool gui_context_created = false;
static bool gui_platform_started = false;
static bool gui_renderer_started = false;

// A presented frame went by without a GUI frame since the last GUI frame.
static bool gui_paused = false;

// ---------------------------------------------------------------------------
// GUI set-up and shut-down
// ---------------------------------------------------------------------------

static bool gui_setup(SDL_Window *window, SDL_Renderer *renderer) {
    // The library's own version and data-layout check, for the version the
    // program is built with; a mismatch leaves the GUI off.
    if (!IMGUI_CHECKVERSION()) return false;
    ImGui::CreateContext(nullptr);
    gui_context_created = true;

    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.IniFilename = nullptr;  // never read or write an imgui.ini

    ImGui::StyleColorsDark(&ImGui::GetStyle());
    ImGuiStyle &style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(14.0f, 12.0f);
    style.WindowRounding = 6.0f;
    style.FrameRounding = 4.0f;
    style.ItemSpacing = ImVec2(8.0f, 8.0f);

    float scale = SDL_GetWindowDisplayScale(window);
    if (scale > 0.0f) {
        style.ScaleAllSizes(scale);
        style.FontScaleMain = scale;  // the global font scale of this library version
    }

    if (!ImGui_ImplSDL3_InitForSDLRenderer(window, renderer)) return false;
    gui_platform_started = true;
    if (!ImGui_ImplSDLRenderer3_Init(renderer)) return false;
    gui_renderer_started = true;
    gui_paused = false;
    return true;
}

bool menu_init(SDL_Window *window, SDL_Renderer *renderer) {
    menu_window = window;
    menu_renderer = renderer;
    init_settings_path();
    if (!settings_path.empty()) load_settings_file(settings_path.c_str());
    return gui_setup(window, renderer);
}

void menu_shutdown() {
    save_settings();
    if (gui_renderer_started) ImGui_ImplSDLRenderer3_Shutdown();
    if (gui_platform_started) ImGui_ImplSDL3_Shutdown();
    if (gui_context_created) ImGui::DestroyContext(nullptr);
    gui_renderer_started = false;
    gui_platform_started = false;
    gui_context_created = false;
}

bool gui_ready() { return gui_platform_started && gui_renderer_started; }

// ---------------------------------------------------------------------------
// Events and menu state
// ---------------------------------------------------------------------------

bool menu_handle_event(const SDL_Event *event) {
    if (!gui_ready() || !event) return false;
    bool used = ImGui_ImplSDL3_ProcessEvent(event);
    // While no GUI frames are drawn nothing takes the queued input: keep the
    // queue from growing over a whole session of play.
    if (gui_paused) ImGui::GetIO().ClearEventsQueue();
    return used;
}

bool menu_is_open() { return menu_open; }

void flip_menu() {
    menu_open = !menu_open;
    if (menu_open) menu_focus_wanted = true;
    else save_settings();
}

void menu_toggle() { flip_menu(); }

int take_menu_request() {
    int request = menu_request;
    menu_request = MENU_REQUEST_NONE;
    return request;
}

// ---------------------------------------------------------------------------
// Toasts and slot files
// ---------------------------------------------------------------------------

void show_toast(const char *text) {
    std::snprintf(toast_text, sizeof toast_text, "%s", text ? text : "");
    toast_deadline_ms = SDL_GetTicks() + TOAST_DURATION_MS;
}

bool state_file_path(int32_t slot, char *buf, size_t size) {
    if (!buf || size == 0) return false;
    const char *folder = data_folder();
    int n = std::snprintf(buf, size, "%sstate%d.sav", folder ? folder : "", static_cast<int>(slot));
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The GUI layer
// ---------------------------------------------------------------------------

void begin_gui_frame() {
    if (gui_paused) {
        ImGuiIO &io = ImGui::GetIO();
        io.ClearEventsQueue();
        io.ClearInputKeys();
        io.ClearInputMouse();
        gui_paused = false;
    }
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    // The pointer where the window's own mouse events put it. The platform
    // backend takes the pointer's place on the screen less the window's
    // position, and SDL's idea of that position can be stale (after a
    // switch to fullscreen that no window manager carried out, the window
    // stays where it was drawn while SDL has it elsewhere, and the GUI then
    // sees no hover and no click); the later position counts.
    if (menu_window && SDL_GetMouseFocus() == menu_window) {
        float x = 0.0f, y = 0.0f;
        SDL_GetMouseState(&x, &y);
        ImGui::GetIO().AddMousePosEvent(x, y);
    }
    ImGui::NewFrame();
}

void end_gui_frame() {
    ImGui::Render();
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), menu_renderer);
}

static void draw_toast() {
    if (SDL_GetTicks() >= toast_deadline_ms) return;
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + 12.0f, viewport->Pos.y + viewport->Size.y - 12.0f),
        ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.75f);
    ImGui::Begin("##toast", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::TextUnformatted(toast_text);
    ImGui::End();
}

void draw_overlay() {
    if (!gui_ready()) return;
    if (menu_open) {
        begin_gui_frame();
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImGui::GetIO().DisplaySize,
                                                      0x96000000u, 0.0f);
        draw_options_window();
    } else if (SDL_GetTicks() >= toast_deadline_ms) {
        gui_paused = true;
        return;
    } else {
        begin_gui_frame();
    }
    draw_toast();
    end_gui_frame();
}
