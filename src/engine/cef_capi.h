// Our own declarations of the Chromium Embedded Framework C API, release 132
// (branch 6834), for the records, exports and enum values this program uses.
//
// This is the only place in the project where CEF is declared. The engine library
// is loaded at run time (see engine_api.h), so nothing here is linked; the records
// only have to agree with the binary layout of that release. Every record is
// declared whole, member for member and in CEF's order, because CEF reads and
// writes members we never touch, and the size of a record and the offsets after a
// member depend on all of them. The static_asserts at the end hold each record's
// size and every member's offset to the layout measured from CEF's own headers for
// the target being built.
//
// Records that are only ever passed by pointer (requests, dictionaries, the
// structs of input events, ...) are left incomplete: we never look inside them.
// Enums whose values we never use are plain ints, which is how the C ABI passes
// them. The enums we do declare are given int as their underlying type: CEF may
// hand over values we have not listed (any net error code, say), and an enum
// without a fixed type could not hold them.
#pragma once

#include <cstddef>
#include <cstdint>

// How an engine library marks the functions it exports, as CEF's own headers call
// it: the DLL's export table on Windows, default visibility elsewhere.
#if defined(_WIN32)
#define CEF_EXPORT __declspec(dllexport)
#else
// Keeps a marked function findable by a run-time lookup even when the library is built with hidden
// visibility as its default.
#define CEF_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Strings: UTF-16 with an explicit length and the function that frees `str`.
typedef struct _cef_string_utf16_t {
  // The text need not end in a NUL, so read exactly `length` units, as onAudioStreamError does.
  // The pointer can be null for an empty string, which is why that callback tests it before
  // building its own copy.
  char16_t* str;
  // Counts char16_t units, neither bytes nor characters. A character outside the basic plane takes
  // a surrogate pair, so one letter followed by one emoji has length 3 and fills 6 bytes.
  size_t length;
  // Frees the text alone, not this record, and is null when the record merely refers to memory
  // owned elsewhere. Plain assignment of the struct duplicates both str and dtor, so of two such
  // copies only one may be cleared; clearing both would free the text twice.
  void (*dtor)(char16_t* str);
} cef_string_utf16_t;
// The library can be built around other character widths; this alias fixes cef_string_t to UTF-16,
// so the wide strings in the signatures below agree with the record above.
typedef cef_string_utf16_t cef_string_t;
// Unlike cef_string_t, this is a pointer to a record on CEF's heap. A function returning one hands
// over both the record and its text, so calling dtor on the text would still leave the record
// itself allocated.
typedef cef_string_utf16_t* cef_string_userfree_t;
// The pointer is already part of this type and of the map type after it. They are handles passed
// by value, so a signature that takes a cef_string_list_t without a star still refers to CEF's own
// list.
typedef struct _cef_string_list_t* cef_string_list_t;
typedef struct _cef_string_map_t* cef_string_map_t;

// Packed as alpha, red, green, blue from the top byte down: 0xFF000000 is opaque black, while a
// zeroed field is fully transparent rather than opaque black.
typedef uint32_t cef_color_t;
// Window and cursor handles: X11's XIDs on Linux, HWND and HCURSOR on Windows.
#if defined(_WIN32)
typedef struct HWND__* cef_window_handle_t;
// The Windows headers define HCURSOR as the same type as HICON, hence the HICON tag for a cursor
// handle.
typedef struct HICON__* cef_cursor_handle_t;
#else
// On 64-bit Linux an unsigned long is 8 bytes, the same width as the Windows pointer handle. In
// cef_window_info_t the handle at offset 40 therefore pushes the next member to 48; a 4-byte type
// would move everything after it.
typedef unsigned long cef_window_handle_t;
typedef unsigned long cef_cursor_handle_t;
#endif

// CEF paints the page and a popup widget, such as an open drop-down list, as separate surfaces
// with their own sizes. copyFrame accepts PET_VIEW only, so a popup paint cannot overwrite the
// shared frame.
typedef enum : int {
  PET_VIEW = 0,
  PET_POPUP = 1,
} cef_paint_element_type_t;

// VERBOSE and DEBUG are the same number, so a switch over this type cannot have a case for both.
// DEFAULT is 0, which means that a zeroed settings record asks for the default level; turning the
// log off needs 99.
typedef enum : int {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

// Net error codes; the values CEF reports are Chromium's net error numbers. Only
// the two this program names are listed; any other int may arrive.
typedef enum : int {
  // Failures are negative and success is 0, so a truth test on the code reads as "failed", the
  // reverse of the many CEF calls that return 1 for success.
  ERR_NONE = 0,
  // Chromium reports this for a load that was cancelled, for instance because a newer navigation
  // replaced it. It therefore does not by itself mean that the page is unreachable.
  ERR_ABORTED = -3,
} cef_errorcode_t;

// Three states and not a flag: 0 leaves the choice to CEF, and only 2 switches a feature off.
// Writing 0 to "disable" something, or 1 and 0 as if this were a bool, would give the wrong result
// without a diagnostic.
typedef enum : int {
  STATE_DEFAULT = 0,
  STATE_ENABLED = 1,
  STATE_DISABLED = 2,
} cef_state_t;

typedef enum : int {
  // One listed value is enough because zeroing a cef_window_info_t already selects it; the fixed
  // int type still lets get_runtime_style return the other styles.
  CEF_RUNTIME_STYLE_DEFAULT = 0,
} cef_runtime_style_t;

// Chromium's channel layouts; only those this program names are listed.
typedef enum : int {
  // These numbers are identifiers, not channel counts: STEREO is 3 yet describes two channels, and
  // MONO is 2 yet describes one. The actual count reaches on_audio_stream_started as an argument
  // of its own.
  CEF_CHANNEL_LAYOUT_NONE = 0,
  CEF_CHANNEL_LAYOUT_UNSUPPORTED = 1,
  CEF_CHANNEL_LAYOUT_MONO = 2,
  CEF_CHANNEL_LAYOUT_STEREO = 3,
  CEF_CHANNEL_LAYOUT_MAX = 35,
} cef_channel_layout_t;

// The box shown when leaving a page has no value here, because it arrives through
// on_before_unload_dialog instead of on_jsdialog.
typedef enum : int {
  JSDIALOGTYPE_ALERT = 0,
  JSDIALOGTYPE_CONFIRM = 1,
  JSDIALOGTYPE_PROMPT = 2,
} cef_jsdialog_type_t;

// The same type serves both directions: run_file_dialog takes it from the program, and
// on_file_dialog receives it when the page asks for a chooser.
typedef enum : int {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_OPEN_MULTIPLE = 1,
  FILE_DIALOG_OPEN_FOLDER = 2,
  FILE_DIALOG_SAVE = 3,
} cef_file_dialog_mode_t;

// Enums whose values this program never uses.
typedef int cef_cursor_type_t;
// A mask, so several bits may be set together; compare it with a bit test and not with equality if
// its values are ever needed.
typedef int cef_drag_operations_mask_t;
typedef int cef_horizontal_alignment_t;
typedef int cef_mouse_button_type_t;
typedef int cef_process_id_t;
typedef int cef_text_input_mode_t;
typedef int cef_transition_type_t;
typedef int cef_window_open_disposition_t;
typedef int cef_zoom_command_t;
// This alias also has to match in size, not just in how it is passed, because cef_settings_t
// stores one. It takes bytes 260 to 264 there, directly after log_severity, and javascript_flags
// starts at 264.
typedef int cef_log_items_t;

// Records that only travel by pointer here.
typedef struct _cef_accelerated_paint_info_t cef_accelerated_paint_info_t;
// Since these types stay incomplete, taking sizeof or touching a member does not compile. Using
// one by value, or filling one in for a send_* call, first needs its full layout declared here and
// checked like the others.
typedef struct _cef_composition_underline_t cef_composition_underline_t;
typedef struct _cef_cursor_info_t cef_cursor_info_t;
typedef struct _cef_key_event_t cef_key_event_t;
typedef struct _cef_mouse_event_t cef_mouse_event_t;
typedef struct _cef_point_t cef_point_t;
typedef struct _cef_popup_features_t cef_popup_features_t;
typedef struct _cef_range_t cef_range_t;
typedef struct _cef_screen_info_t cef_screen_info_t;
typedef struct _cef_size_t cef_size_t;
typedef struct _cef_touch_event_t cef_touch_event_t;
typedef struct _cef_touch_handle_state_t cef_touch_handle_state_t;
// Tags without a typedef: the signatures below spell them with `struct`. Pointers to them can be
// stored and passed on, but nothing here depends on their layout.
struct _cef_accessibility_handler_t;
struct _cef_browser_process_handler_t;
struct _cef_command_handler_t;
struct _cef_context_menu_handler_t;
struct _cef_dev_tools_message_observer_t;
struct _cef_dictionary_value_t;
struct _cef_domvisitor_t;
struct _cef_download_handler_t;
struct _cef_download_image_callback_t;
struct _cef_drag_data_t;
struct _cef_drag_handler_t;
struct _cef_find_handler_t;
struct _cef_focus_handler_t;
struct _cef_frame_handler_t;
struct _cef_keyboard_handler_t;
struct _cef_navigation_entry_t;
struct _cef_navigation_entry_visitor_t;
struct _cef_pdf_print_callback_t;
struct _cef_pdf_print_settings_t;
struct _cef_permission_handler_t;
struct _cef_print_handler_t;
struct _cef_process_message_t;
struct _cef_registration_t;
struct _cef_render_process_handler_t;
struct _cef_request_context_t;
struct _cef_request_handler_t;
struct _cef_request_t;
struct _cef_resource_bundle_handler_t;
struct _cef_run_file_dialog_callback_t;
struct _cef_scheme_registrar_t;
struct _cef_string_visitor_t;
struct _cef_urlrequest_client_t;
struct _cef_urlrequest_t;
struct _cef_v8context_t;

// The typedef precedes the definition so that `base` members can use the short name; the record
// itself still has to be complete before the first record that embeds it.
typedef struct _cef_base_ref_counted_t cef_base_ref_counted_t;
// From here on the tags are defined further down. They are announced first because the records
// refer to one another in circles: a browser returns its host, the host returns its browser and
// its client, and the client's callbacks take a browser again.
struct _cef_browser_t;
struct _cef_browser_host_t;
struct _cef_frame_t;
struct _cef_client_t;
struct _cef_command_line_t;
struct _cef_window_info_t;
struct _cef_browser_settings_t;
struct _cef_life_span_handler_t;
struct _cef_load_handler_t;
struct _cef_display_handler_t;
struct _cef_render_handler_t;
struct _cef_audio_handler_t;

// This must stay the first member of each reference-counted record. CEF's counting functions take
// a pointer to the base, and a pointer to the whole record can stand in for it only because both
// have the same address.
struct _cef_base_ref_counted_t {
  // Holds the size of the whole record, not of this base. fillAudioHandler passes
  // sizeof(cef_audio_handler_t), which is 80, and not 40. CEF uses the number to tell which
  // members exist, so too small a value hides callbacks and too large a one makes it read past the
  // record.
  size_t size;
  // Whoever keeps a pointer beyond the call that delivered it needs a reference of its own, taken
  // here and paired with exactly one release.
  void (*add_ref)(struct _cef_base_ref_counted_t*);
  // Returns non-zero when this call dropped the last reference. After releasing its own reference
  // the caller may no longer use the pointer, whatever the result was.
  int (*release)(struct _cef_base_ref_counted_t*);
  // Answers for this instant only: when other threads can hold the object, the count may already
  // have changed by the time the result is read.
  int (*has_one_ref)(struct _cef_base_ref_counted_t*);
  int (*has_at_least_one_ref)(struct _cef_base_ref_counted_t*);
};

// Origin and extent, not two corners: a rectangle from x 100 to x 300 has width 200. It is
// embedded by value in cef_window_info_t, so its 16 bytes and 4-byte alignment are part of that
// layout too.
typedef struct _cef_rect_t {
  int x;
  int y;
  int width;
  int height;
} cef_rect_t;

typedef struct _cef_main_args_t {
#if defined(_WIN32)
  // The module's HINSTANCE. CEF reads the command line from the system on Windows, so no arguments
  // travel here.
  void* instance;
#else
  // The int is followed by 4 bytes of padding, since argv needs 8-byte alignment; that makes 16
  // bytes in all against 8 on Windows.
  int argc;
  // Borrowed, not copied into the record, so the array and its strings must outlive the call that
  // receives it.
  char** argv;
#endif
} cef_main_args_t;

// Passed both to cef_execute_process and to cef_initialize, so the same record can serve the
// browser process and its helper processes. A callback slot left null counts as not implemented,
// which is why such records are zeroed before the wanted members are filled in.
typedef struct _cef_app_t {
  cef_base_ref_counted_t base;
  // The string is the process type and is empty for the main browser process. Switches have to be
  // added to the command line here, before CEF and Chromium read it. The command line object is
  // meant for use during the call and should not be kept.
  void (*on_before_command_line_processing)(struct _cef_app_t*, const cef_string_t*,
                                            struct _cef_command_line_t*);
  // Runs in each process, and the custom schemes registered must be the same in all of them. The
  // registrar is valid only during this call.
  void (*on_register_custom_schemes)(struct _cef_app_t*, struct _cef_scheme_registrar_t*);
  struct _cef_resource_bundle_handler_t* (*get_resource_bundle_handler)(struct _cef_app_t*);
  struct _cef_browser_process_handler_t* (*get_browser_process_handler)(struct _cef_app_t*);
  struct _cef_render_process_handler_t* (*get_render_process_handler)(struct _cef_app_t*);
} cef_app_t;

// A wrapper with CEF's own methods, filled by the library and only called by us: each member takes
// the record itself as its first argument. The twenty function pointers after the 40-byte base
// give 40 + 20 * 8 = 200 bytes.
typedef struct _cef_command_line_t {
  cef_base_ref_counted_t base;
  int (*is_valid)(struct _cef_command_line_t*);
  // A read-only command line ignores or refuses changes, so this decides whether the set, append
  // and prepend members below may be used.
  int (*is_read_only)(struct _cef_command_line_t*);
  // Returns a separate, writable object with a reference that the caller must release; changes to
  // it do not reach the original.
  struct _cef_command_line_t* (*copy)(struct _cef_command_line_t*);
  void (*init_from_argv)(struct _cef_command_line_t*, int, const char* const*);
  void (*init_from_string)(struct _cef_command_line_t*, const cef_string_t*);
  void (*reset)(struct _cef_command_line_t*);
  // Fills a list that the caller has created; the handle is passed by value, but the list behind
  // it changes.
  void (*get_argv)(struct _cef_command_line_t*, cef_string_list_t);
  cef_string_userfree_t (*get_command_line_string)(struct _cef_command_line_t*);
  cef_string_userfree_t (*get_program)(struct _cef_command_line_t*);
  void (*set_program)(struct _cef_command_line_t*, const cef_string_t*);
  int (*has_switches)(struct _cef_command_line_t*);
  int (*has_switch)(struct _cef_command_line_t*, const cef_string_t*);
  // Gives an empty string both for a switch without a value and for a switch that is absent. Ask
  // has_switch first when the difference matters.
  cef_string_userfree_t (*get_switch_value)(struct _cef_command_line_t*, const cef_string_t*);
  void (*get_switches)(struct _cef_command_line_t*, cef_string_map_t);
  void (*append_switch)(struct _cef_command_line_t*, const cef_string_t*);
  // The first string is the switch name and the second its value. Both have the same type, so the
  // compiler does not notice if they are exchanged.
  void (*append_switch_with_value)(struct _cef_command_line_t*, const cef_string_t*,
                                   const cef_string_t*);
  int (*has_arguments)(struct _cef_command_line_t*);
  void (*get_arguments)(struct _cef_command_line_t*, cef_string_list_t);
  void (*append_argument)(struct _cef_command_line_t*, const cef_string_t*);
  // Puts a command in front of the program, as one does to start a process under a debugger, so
  // the program that get_program reports changes with it.
  void (*prepend_wrapper)(struct _cef_command_line_t*, const cef_string_t*);
} cef_command_line_t;

typedef struct _cef_settings_t {
#if defined(_WIN32)
  // Must be sizeof(cef_settings_t), which is 440, before the record goes to cef_initialize. The
  // rest can start as zero, which stands for CEF's default in each setting.
  size_t size;
  int no_sandbox;
  cef_string_t browser_subprocess_path;
  cef_string_t framework_dir_path;
  cef_string_t main_bundle_path;
  // Non-zero moves CEF's UI thread off the caller's thread. cef_do_message_loop_work belongs to
  // the other mode, where this is 0 and the program drives the loop itself.
  int multi_threaded_message_loop;
  int external_message_pump;
  // Permits off-screen browsers for the process as a whole; the member of the same name in
  // cef_window_info_t then selects the mode for one browser. Painting into a buffer needs both.
  int windowless_rendering_enabled;
  int command_line_args_disabled;
  cef_string_t cache_path;
  // cache_path has to be this directory or lie below it. Instances that share one root directory
  // compete for it, so two independent processes need different roots.
  cef_string_t root_cache_path;
  int persist_session_cookies;
  cef_string_t user_agent;
  cef_string_t user_agent_product;
  cef_string_t locale;
  cef_string_t log_file;
  // Two 4-byte members sit side by side here, at 256 and 260. If either were declared with a wider
  // type, javascript_flags and all that follows it would move.
  cef_log_severity_t log_severity;
  cef_log_items_t log_items;
  cef_string_t javascript_flags;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  int remote_debugging_port;
  int uncaught_exception_stack_size;
  cef_color_t background_color;
  cef_string_t accept_language_list;
  cef_string_t cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults;
  cef_string_t chrome_policy_id;
  // Ends at 436, and the record is rounded up to 440 because its pointers need 8-byte alignment;
  // those last 4 bytes are padding on Windows.
  int chrome_app_icon_id;
#else
  // The members run in the Windows order down to chrome_app_icon_id; only the last one differs. A
  // member added to one branch has to be checked against the other platform's headers separately,
  // since the branches are kept by hand.
  size_t size;
  int no_sandbox;
  // Strings in the record are read by CEF while it starts up. The caller keeps ownership of its
  // own copies and clears them after cef_initialize has returned.
  cef_string_t browser_subprocess_path;
  cef_string_t framework_dir_path;
  cef_string_t main_bundle_path;
  int multi_threaded_message_loop;
  // Asks CEF to tell the program when work is due instead of being polled. That notice comes
  // through the browser process handler of cef_app_t, so the setting is of use only together with
  // such a handler.
  int external_message_pump;
  int windowless_rendering_enabled;
  int command_line_args_disabled;
  cef_string_t cache_path;
  cef_string_t root_cache_path;
  int persist_session_cookies;
  cef_string_t user_agent;
  cef_string_t user_agent_product;
  cef_string_t locale;
  cef_string_t log_file;
  cef_log_severity_t log_severity;
  cef_log_items_t log_items;
  cef_string_t javascript_flags;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  // 0 leaves remote debugging off. Another value opens a local port through which a browser page
  // can be inspected and controlled.
  int remote_debugging_port;
  int uncaught_exception_stack_size;
  // Only 4 bytes long, so 4 bytes of padding follow before the string at 352, which starts with a
  // pointer.
  cef_color_t background_color;
  cef_string_t accept_language_list;
  cef_string_t cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults;
  cef_string_t chrome_policy_id;
  int chrome_app_icon_id;
  // Takes the 4 bytes that are tail padding on Windows, from 436 to 440. The record is therefore
  // 440 bytes on both platforms, and its size alone does not show whether this member is declared.
  int disable_signal_handlers;
#endif
} cef_settings_t;

typedef struct _cef_window_info_t {
#if defined(_WIN32)
  // This record does not begin with a size member, unlike cef_settings_t and
  // cef_browser_settings_t, so CEF cannot notice a layout mismatch from the data: the declaration
  // has to be exact.
  unsigned int ex_style;
  cef_string_t window_name;
  unsigned int style;
  // Lies at 36, directly behind the 4-byte style, since a rectangle of ints needs no 8-byte
  // boundary. It ends at 52, and 4 bytes of padding bring parent_window to 56.
  cef_rect_t bounds;
  cef_window_handle_t parent_window;
  void* menu;
  int windowless_rendering_enabled;
  int shared_texture_enabled;
  int external_begin_frame_enabled;
  cef_window_handle_t window;
  cef_runtime_style_t runtime_style;
#else
  // The Windows record has a style word before this member; here the string comes first, at offset
  // 0.
  cef_string_t window_name;
  // For an off-screen browser the size that counts is the one the render handler reports from
  // get_view_rect, not these bounds.
  cef_rect_t bounds;
  cef_window_handle_t parent_window;
  int windowless_rendering_enabled;
  // Non-zero makes CEF deliver frames as shared textures through on_accelerated_paint. copyFrame
  // works from a plain memory buffer, the kind that on_paint provides, so that path needs this to
  // be 0.
  int shared_texture_enabled;
  // Non-zero stops CEF from timing frames by itself: it then paints only in answer to
  // send_external_begin_frame, and nothing appears if that is never called.
  int external_begin_frame_enabled;
  // Filled in by CEF for a browser with a native window of its own, in contrast to parent_window,
  // which the caller supplies.
  cef_window_handle_t window;
  cef_runtime_style_t runtime_style;
#endif
} cef_window_info_t;

typedef struct _cef_browser_settings_t {
  // Must be sizeof(cef_browser_settings_t), which is 264, when the record is handed over. It is
  // independent of the size in cef_settings_t, and mixing the two up would misstate which members
  // exist.
  size_t size;
  // An upper limit in frames per second for off-screen painting; a page that does not change is
  // not repainted just to reach it. The host's set_windowless_frame_rate changes it for a running
  // browser.
  int windowless_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  cef_string_t serif_font_family;
  cef_string_t sans_serif_font_family;
  cef_string_t cursive_font_family;
  cef_string_t fantasy_font_family;
  int default_font_size;
  int default_fixed_font_size;
  int minimum_font_size;
  int minimum_logical_font_size;
  cef_string_t default_encoding;
  // The first of twelve consecutive 4-byte states. Zeroing leaves all of them at STATE_DEFAULT, so
  // only real departures from CEF's choice have to be written.
  cef_state_t remote_fonts;
  cef_state_t javascript;
  cef_state_t javascript_close_windows;
  cef_state_t javascript_access_clipboard;
  cef_state_t javascript_dom_paste;
  cef_state_t image_loading;
  cef_state_t image_shrink_standalone_to_fit;
  cef_state_t text_area_resize;
  cef_state_t tab_to_links;
  cef_state_t local_storage;
  cef_state_t databases;
  cef_state_t webgl;
  // The browser's own colour, next to the process-wide one in cef_settings_t. Its alpha decides
  // whether an off-screen page is painted on an opaque or a transparent background.
  cef_color_t background_color;
  cef_state_t chrome_status_bubble;
  cef_state_t chrome_zoom_bubble;
} cef_browser_settings_t;

// CEF asks these getters for a handler when it needs one, so they may run repeatedly and must be
// cheap. A null slot or a null result means the default behaviour. A returned handler carries a
// reference that CEF later releases, which has to be accounted for on our side.
typedef struct _cef_client_t {
  cef_base_ref_counted_t base;
  // Returning null leaves the page's sound on the normal output device; returning a handler
  // diverts it into that handler's packets.
  struct _cef_audio_handler_t* (*get_audio_handler)(struct _cef_client_t*);
  struct _cef_command_handler_t* (*get_command_handler)(struct _cef_client_t*);
  struct _cef_context_menu_handler_t* (*get_context_menu_handler)(struct _cef_client_t*);
  // The handler's tag is first named here. In C++ that introduces it in the enclosing scope and
  // not inside this record, so it is the same type as the one defined near the end. The same holds
  // for the JavaScript dialog handler below.
  struct _cef_dialog_handler_t* (*get_dialog_handler)(struct _cef_client_t*);
  struct _cef_display_handler_t* (*get_display_handler)(struct _cef_client_t*);
  struct _cef_download_handler_t* (*get_download_handler)(struct _cef_client_t*);
  struct _cef_drag_handler_t* (*get_drag_handler)(struct _cef_client_t*);
  struct _cef_find_handler_t* (*get_find_handler)(struct _cef_client_t*);
  struct _cef_focus_handler_t* (*get_focus_handler)(struct _cef_client_t*);
  struct _cef_frame_handler_t* (*get_frame_handler)(struct _cef_client_t*);
  // The order is CEF's and not alphabetical: permission comes before jsdialog. Sorting these two
  // would swap the slots at 120 and 128, and CEF would then take one handler for the other.
  struct _cef_permission_handler_t* (*get_permission_handler)(struct _cef_client_t*);
  struct _cef_jsdialog_handler_t* (*get_jsdialog_handler)(struct _cef_client_t*);
  struct _cef_keyboard_handler_t* (*get_keyboard_handler)(struct _cef_client_t*);
  struct _cef_life_span_handler_t* (*get_life_span_handler)(struct _cef_client_t*);
  struct _cef_load_handler_t* (*get_load_handler)(struct _cef_client_t*);
  struct _cef_print_handler_t* (*get_print_handler)(struct _cef_client_t*);
  struct _cef_render_handler_t* (*get_render_handler)(struct _cef_client_t*);
  struct _cef_request_handler_t* (*get_request_handler)(struct _cef_client_t*);
  // Returns non-zero when the message was handled. The browser, frame and message each arrive with
  // a reference that the callback gives back.
  int (*on_process_message_received)(struct _cef_client_t*, struct _cef_browser_t*,
                                     struct _cef_frame_t*, cef_process_id_t,
                                     struct _cef_process_message_t*);
} cef_client_t;

// The callbacks frame a browser's life: on_after_created is the first moment at which it can be
// used, do_close asks whether closing may go on, and on_before_close is the last call about it.
typedef struct _cef_life_span_handler_t {
  cef_base_ref_counted_t base;
  // Returning non-zero cancels the popup. The first int is the popup's id and the second tells
  // whether a user gesture caused it. The double pointers are for output: writing to them replaces
  // the client or the extra data for the new browser.
  int (*on_before_popup)(struct _cef_life_span_handler_t*, struct _cef_browser_t*,
                         struct _cef_frame_t*, int, const cef_string_t*, const cef_string_t*,
                         cef_window_open_disposition_t, int, const cef_popup_features_t*,
                         struct _cef_window_info_t*, struct _cef_client_t**,
                         struct _cef_browser_settings_t*, struct _cef_dictionary_value_t**, int*);
  // The int is the id that on_before_popup received, which is how a popup that never came into
  // being is matched with its announcement.
  void (*on_before_popup_aborted)(struct _cef_life_span_handler_t*, struct _cef_browser_t*, int);
  void (*on_before_dev_tools_popup)(struct _cef_life_span_handler_t*, struct _cef_browser_t*,
                                    struct _cef_window_info_t*, struct _cef_client_t**,
                                    struct _cef_browser_settings_t*,
                                    struct _cef_dictionary_value_t**, int*);
  // Creation is asynchronous, so this is where a browser pointer becomes available. Keeping it for
  // later means keeping a reference, which then has to be dropped by on_before_close at the
  // latest.
  void (*on_after_created)(struct _cef_life_span_handler_t*, struct _cef_browser_t*);
  // Returning 0 lets CEF carry on with the close; a non-zero result says that the program will see
  // to it itself, and the browser stays until it does.
  int (*do_close)(struct _cef_life_span_handler_t*, struct _cef_browser_t*);
  // References to the browser and its host must be released by now. Shutting the library down
  // while some are still held is an error, so a program waits for this call before cef_shutdown.
  void (*on_before_close)(struct _cef_life_span_handler_t*, struct _cef_browser_t*);
} cef_life_span_handler_t;

typedef struct _cef_load_handler_t {
  cef_base_ref_counted_t base;
  // The three ints are loading, can go back and can go forward. It describes the browser as a
  // whole, whereas the other three callbacks are about one frame each.
  void (*on_loading_state_change)(struct _cef_load_handler_t*, struct _cef_browser_t*, int, int,
                                  int);
  void (*on_load_start)(struct _cef_load_handler_t*, struct _cef_browser_t*, struct _cef_frame_t*,
                        cef_transition_type_t);
  // Called for each frame, embedded ones included, so the frame's is_main has to be asked before
  // treating the page as loaded. The int is the HTTP status: a 404 page also ends here, as a
  // completed load.
  void (*on_load_end)(struct _cef_load_handler_t*, struct _cef_browser_t*, struct _cef_frame_t*,
                      int);
  // The first string is the error text and the second the address that failed. A cancelled load
  // can arrive here as ERR_ABORTED, so the code has to be looked at before the request is called
  // failed.
  void (*on_load_error)(struct _cef_load_handler_t*, struct _cef_browser_t*, struct _cef_frame_t*,
                        cef_errorcode_t, const cef_string_t*, const cef_string_t*);
} cef_load_handler_t;

typedef struct _cef_display_handler_t {
  cef_base_ref_counted_t base;
  void (*on_address_change)(struct _cef_display_handler_t*, struct _cef_browser_t*,
                            struct _cef_frame_t*, const cef_string_t*);
  void (*on_title_change)(struct _cef_display_handler_t*, struct _cef_browser_t*,
                          const cef_string_t*);
  // The spelling follows the C API. Members are found by position and not by name, so a different
  // spelling would still work in memory, but it would no longer match CEF's headers.
  void (*on_favicon_urlchange)(struct _cef_display_handler_t*, struct _cef_browser_t*,
                               cef_string_list_t);
  void (*on_fullscreen_mode_change)(struct _cef_display_handler_t*, struct _cef_browser_t*, int);
  // The string is not const: the callback may change the text in place, and a non-zero result
  // tells CEF that the tooltip has been dealt with.
  int (*on_tooltip)(struct _cef_display_handler_t*, struct _cef_browser_t*, cef_string_t*);
  void (*on_status_message)(struct _cef_display_handler_t*, struct _cef_browser_t*,
                            const cef_string_t*);
  // The two strings are the message and its source, and the int is the line. Returning non-zero
  // keeps the message from being printed by CEF.
  int (*on_console_message)(struct _cef_display_handler_t*, struct _cef_browser_t*,
                            cef_log_severity_t, const cef_string_t*, const cef_string_t*, int);
  int (*on_auto_resize)(struct _cef_display_handler_t*, struct _cef_browser_t*, const cef_size_t*);
  // The fraction runs from 0.0 to 1.0, not up to 100.
  void (*on_loading_progress_change)(struct _cef_display_handler_t*, struct _cef_browser_t*,
                                     double);
  int (*on_cursor_change)(struct _cef_display_handler_t*, struct _cef_browser_t*,
                          cef_cursor_handle_t, cef_cursor_type_t, const cef_cursor_info_t*);
  void (*on_media_access_change)(struct _cef_display_handler_t*, struct _cef_browser_t*, int, int);
} cef_display_handler_t;

// An off-screen browser depends on two members above all: get_view_rect tells CEF how large the
// page is, and on_paint delivers the resulting pixels. CEF calls the first before it can lay out
// or paint anything.
typedef struct _cef_render_handler_t {
  cef_base_ref_counted_t base;
  struct _cef_accessibility_handler_t* (*get_accessibility_handler)(struct _cef_render_handler_t*);
  int (*get_root_screen_rect)(struct _cef_render_handler_t*, struct _cef_browser_t*, cef_rect_t*);
  // Has no return value, so it cannot decline: the rectangle must be filled with a non-empty size.
  // copyFrame takes 960 x 540 frames only, and another view size would have its frames dropped.
  void (*get_view_rect)(struct _cef_render_handler_t*, struct _cef_browser_t*, cef_rect_t*);
  int (*get_screen_point)(struct _cef_render_handler_t*, struct _cef_browser_t*, int, int, int*,
                          int*);
  // Supplies the device scale factor, which multiplies the view size for painting. With a factor
  // of 1 a 960 x 540 view is painted at 960 x 540; with 2 it would come as 1920 x 1080, which
  // copyFrame rejects.
  int (*get_screen_info)(struct _cef_render_handler_t*, struct _cef_browser_t*, cef_screen_info_t*);
  void (*on_popup_show)(struct _cef_render_handler_t*, struct _cef_browser_t*, int);
  void (*on_popup_size)(struct _cef_render_handler_t*, struct _cef_browser_t*, const cef_rect_t*);
  // The size_t and the rectangles describe the changed areas, but the buffer holds the entire
  // surface. For 960 x 540 at 4 bytes per pixel that is 2,073,600 bytes, the amount copyFrame
  // copies. The buffer belongs to CEF and is valid during the call only.
  void (*on_paint)(struct _cef_render_handler_t*, struct _cef_browser_t*, cef_paint_element_type_t,
                   size_t, const cef_rect_t*, const void*, int, int);
  // Carries a texture handle in place of pixels and no width or height arguments, so it cannot
  // feed copyFrame. It is used when shared_texture_enabled is set.
  void (*on_accelerated_paint)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                               cef_paint_element_type_t, size_t, const cef_rect_t*,
                               const cef_accelerated_paint_info_t*);
  void (*get_touch_handle_size)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                                cef_horizontal_alignment_t, cef_size_t*);
  void (*on_touch_handle_state_changed)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                                        const cef_touch_handle_state_t*);
  // Returning 0 refuses the drag. A program that accepts it must later report the end through the
  // host's drag_source members, or the page stays in its dragging state.
  int (*start_dragging)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                        struct _cef_drag_data_t*, cef_drag_operations_mask_t, int, int);
  void (*update_drag_cursor)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                             cef_drag_operations_mask_t);
  void (*on_scroll_offset_changed)(struct _cef_render_handler_t*, struct _cef_browser_t*, double,
                                   double);
  void (*on_ime_composition_range_changed)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                                           const cef_range_t*, size_t, const cef_rect_t*);
  void (*on_text_selection_changed)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                                    const cef_string_t*, const cef_range_t*);
  void (*on_virtual_keyboard_requested)(struct _cef_render_handler_t*, struct _cef_browser_t*,
                                        cef_text_input_mode_t);
} cef_render_handler_t;

// The audio stream's parameters. In this release the record has no size member.
typedef struct _cef_audio_parameters_t {
  // Like the other two members this is both input and output for get_audio_parameters: CEF passes
  // its proposal, and getAudioParameters overwrites the layout and the rate.
  cef_channel_layout_t channel_layout;
  int sample_rate;
  // Sample frames per packet and per channel. At 48 kHz, for example, 480 frames last 10 ms.
  // getAudioParameters does not write it, so CEF's proposal stands.
  int frames_per_buffer;
} cef_audio_parameters_t;

// One stream runs through the callbacks in order: parameters, started, then packets until stopped
// or an error. fillAudioHandler fills all five, so no slot is left null.
typedef struct _cef_audio_handler_t {
  cef_base_ref_counted_t base;
  // Returning 0 refuses the stream, and no packets follow; getAudioParameters does so when it gets
  // no record to fill.
  int (*get_audio_parameters)(struct _cef_audio_handler_t*, struct _cef_browser_t*,
                              cef_audio_parameters_t*);
  // The last int is the number of channels. Packets do not repeat it, so it has to be remembered
  // from here to know how many channel arrays each packet holds.
  void (*on_audio_stream_started)(struct _cef_audio_handler_t*, struct _cef_browser_t*,
                                  const cef_audio_parameters_t*, int);
  // Samples are planar: the first index selects the channel and the second the frame, as in
  // data[1][0] for the first sample of the right channel in stereo. The arrays are CEF's and last
  // for this call only. The int64_t is the presentation time in milliseconds.
  void (*on_audio_stream_packet)(struct _cef_audio_handler_t*, struct _cef_browser_t*,
                                 const float**, int, int64_t);
  void (*on_audio_stream_stopped)(struct _cef_audio_handler_t*, struct _cef_browser_t*);
  void (*on_audio_stream_error)(struct _cef_audio_handler_t*, struct _cef_browser_t*,
                                const cef_string_t*);
} cef_audio_handler_t;

// Pointers to the same browser can differ between calls, so identity is tested with is_same or
// get_identifier and not by comparing addresses.
typedef struct _cef_browser_t {
  cef_base_ref_counted_t base;
  int (*is_valid)(struct _cef_browser_t*);
  // The result comes with a reference that the caller must release, and so do the frames returned
  // below. Calling this repeatedly without releasing keeps the browser from being destroyed.
  struct _cef_browser_host_t* (*get_host)(struct _cef_browser_t*);
  int (*can_go_back)(struct _cef_browser_t*);
  void (*go_back)(struct _cef_browser_t*);
  int (*can_go_forward)(struct _cef_browser_t*);
  void (*go_forward)(struct _cef_browser_t*);
  int (*is_loading)(struct _cef_browser_t*);
  void (*reload)(struct _cef_browser_t*);
  void (*reload_ignore_cache)(struct _cef_browser_t*);
  void (*stop_load)(struct _cef_browser_t*);
  int (*get_identifier)(struct _cef_browser_t*);
  // The second browser is an argument and not the record itself, so passing it gives one reference
  // away. A caller that goes on using that pointer adds a reference first.
  int (*is_same)(struct _cef_browser_t*, struct _cef_browser_t*);
  int (*is_popup)(struct _cef_browser_t*);
  int (*has_document)(struct _cef_browser_t*);
  // Can be null once the browser has been closed, so the result needs a check before load_url or
  // execute_java_script is called through it.
  struct _cef_frame_t* (*get_main_frame)(struct _cef_browser_t*);
  struct _cef_frame_t* (*get_focused_frame)(struct _cef_browser_t*);
  struct _cef_frame_t* (*get_frame_by_identifier)(struct _cef_browser_t*, const cef_string_t*);
  struct _cef_frame_t* (*get_frame_by_name)(struct _cef_browser_t*, const cef_string_t*);
  size_t (*get_frame_count)(struct _cef_browser_t*);
  void (*get_frame_identifiers)(struct _cef_browser_t*, cef_string_list_t);
  void (*get_frame_names)(struct _cef_browser_t*, cef_string_list_t);
} cef_browser_t;

// Carries the operations on the browser window and its input, whereas cef_browser_t deals with
// navigation and frames. Off-screen, the program has to supply through the send_* members the
// events that a native window would have received.
typedef struct _cef_browser_host_t {
  cef_base_ref_counted_t base;
  struct _cef_browser_t* (*get_browser)(struct _cef_browser_host_t*);
  // The int forces the close. With 0 the page's beforeunload handler may still ask and stop it;
  // non-zero skips that question. Either way the call only starts the close, which is complete at
  // on_before_close.
  void (*close_browser)(struct _cef_browser_host_t*, int);
  int (*try_close_browser)(struct _cef_browser_host_t*);
  int (*is_ready_to_be_closed)(struct _cef_browser_host_t*);
  void (*set_focus)(struct _cef_browser_host_t*, int);
  cef_window_handle_t (*get_window_handle)(struct _cef_browser_host_t*);
  cef_window_handle_t (*get_opener_window_handle)(struct _cef_browser_host_t*);
  int (*get_opener_identifier)(struct _cef_browser_host_t*);
  int (*has_view)(struct _cef_browser_host_t*);
  struct _cef_client_t* (*get_client)(struct _cef_browser_host_t*);
  struct _cef_request_context_t* (*get_request_context)(struct _cef_browser_host_t*);
  int (*can_zoom)(struct _cef_browser_host_t*, cef_zoom_command_t);
  void (*zoom)(struct _cef_browser_host_t*, cef_zoom_command_t);
  double (*get_default_zoom_level)(struct _cef_browser_host_t*);
  double (*get_zoom_level)(struct _cef_browser_host_t*);
  void (*set_zoom_level)(struct _cef_browser_host_t*, double);
  // The result arrives later through the callback, whose reference passes to CEF with the call.
  void (*run_file_dialog)(struct _cef_browser_host_t*, cef_file_dialog_mode_t, const cef_string_t*,
                          const cef_string_t*, cef_string_list_t,
                          struct _cef_run_file_dialog_callback_t*);
  void (*start_download)(struct _cef_browser_host_t*, const cef_string_t*);
  // The three numbers after the address are the favicon flag, the largest accepted image size and
  // the cache bypass flag. The middle one is unsigned, and 0 there means no limit.
  void (*download_image)(struct _cef_browser_host_t*, const cef_string_t*, int, uint32_t, int,
                         struct _cef_download_image_callback_t*);
  void (*print)(struct _cef_browser_host_t*);
  void (*print_to_pdf)(struct _cef_browser_host_t*, const cef_string_t*,
                       const struct _cef_pdf_print_settings_t*, struct _cef_pdf_print_callback_t*);
  void (*find)(struct _cef_browser_host_t*, const cef_string_t*, int, int, int);
  void (*stop_finding)(struct _cef_browser_host_t*, int);
  void (*show_dev_tools)(struct _cef_browser_host_t*, const struct _cef_window_info_t*,
                         struct _cef_client_t*, const struct _cef_browser_settings_t*,
                         const cef_point_t*);
  void (*close_dev_tools)(struct _cef_browser_host_t*);
  int (*has_dev_tools)(struct _cef_browser_host_t*);
  // Takes raw UTF-8 JSON and its length in bytes, unlike the UTF-16 strings around it.
  int (*send_dev_tools_message)(struct _cef_browser_host_t*, const void*, size_t);
  int (*execute_dev_tools_method)(struct _cef_browser_host_t*, int, const cef_string_t*,
                                  struct _cef_dictionary_value_t*);
  // The returned registration is what keeps the observer attached. Releasing it ends the
  // subscription, so it has to be held for as long as messages are wanted.
  struct _cef_registration_t* (*add_dev_tools_message_observer)(
      struct _cef_browser_host_t*, struct _cef_dev_tools_message_observer_t*);
  void (*get_navigation_entries)(struct _cef_browser_host_t*,
                                 struct _cef_navigation_entry_visitor_t*, int);
  void (*replace_misspelling)(struct _cef_browser_host_t*, const cef_string_t*);
  void (*add_word_to_dictionary)(struct _cef_browser_host_t*, const cef_string_t*);
  int (*is_window_rendering_disabled)(struct _cef_browser_host_t*);
  // Tells CEF to ask get_view_rect again. A new size takes effect only after this call, since CEF
  // does not watch the value.
  void (*was_resized)(struct _cef_browser_host_t*);
  // Non-zero stops off-screen painting until the browser is shown again with 0, so frameCount
  // would stand still in the meantime.
  void (*was_hidden)(struct _cef_browser_host_t*, int);
  void (*notify_screen_info_changed)(struct _cef_browser_host_t*);
  // Requests a repaint of one surface even if the page did not change, which makes on_paint run
  // again. The type selects the page or the popup.
  void (*invalidate)(struct _cef_browser_host_t*, cef_paint_element_type_t);
  void (*send_external_begin_frame)(struct _cef_browser_host_t*);
  void (*send_key_event)(struct _cef_browser_host_t*, const cef_key_event_t*);
  // The two ints are the "button is up" flag and the click count. A full click therefore takes two
  // calls, one with 0 and one with 1.
  void (*send_mouse_click_event)(struct _cef_browser_host_t*, const cef_mouse_event_t*,
                                 cef_mouse_button_type_t, int, int);
  void (*send_mouse_move_event)(struct _cef_browser_host_t*, const cef_mouse_event_t*, int);
  void (*send_mouse_wheel_event)(struct _cef_browser_host_t*, const cef_mouse_event_t*, int, int);
  void (*send_touch_event)(struct _cef_browser_host_t*, const cef_touch_event_t*);
  void (*send_capture_lost_event)(struct _cef_browser_host_t*);
  void (*notify_move_or_resize_started)(struct _cef_browser_host_t*);
  int (*get_windowless_frame_rate)(struct _cef_browser_host_t*);
  void (*set_windowless_frame_rate)(struct _cef_browser_host_t*, int);
  // The size_t is the number of entries in the underline array that follows, and an exact count
  // matters because CEF reads that many records.
  void (*ime_set_composition)(struct _cef_browser_host_t*, const cef_string_t*, size_t,
                              const cef_composition_underline_t*, const cef_range_t*,
                              const cef_range_t*);
  void (*ime_commit_text)(struct _cef_browser_host_t*, const cef_string_t*, const cef_range_t*,
                          int);
  void (*ime_finish_composing_text)(struct _cef_browser_host_t*, int);
  void (*ime_cancel_composition)(struct _cef_browser_host_t*);
  void (*drag_target_drag_enter)(struct _cef_browser_host_t*, struct _cef_drag_data_t*,
                                 const cef_mouse_event_t*, cef_drag_operations_mask_t);
  void (*drag_target_drag_over)(struct _cef_browser_host_t*, const cef_mouse_event_t*,
                                cef_drag_operations_mask_t);
  void (*drag_target_drag_leave)(struct _cef_browser_host_t*);
  void (*drag_target_drop)(struct _cef_browser_host_t*, const cef_mouse_event_t*);
  // The pair of ints is the position at which the drag ended. For a drag that began in this page,
  // this comes before drag_source_system_drag_ended, which closes the operation.
  void (*drag_source_ended_at)(struct _cef_browser_host_t*, int, int, cef_drag_operations_mask_t);
  void (*drag_source_system_drag_ended)(struct _cef_browser_host_t*);
  struct _cef_navigation_entry_t* (*get_visible_navigation_entry)(struct _cef_browser_host_t*);
  void (*set_accessibility_state)(struct _cef_browser_host_t*, cef_state_t);
  void (*set_auto_resize_enabled)(struct _cef_browser_host_t*, int, const cef_size_t*,
                                  const cef_size_t*);
  // Silences the browser itself and is a plain on/off switch, with no level between.
  void (*set_audio_muted)(struct _cef_browser_host_t*, int);
  int (*is_audio_muted)(struct _cef_browser_host_t*);
  int (*is_fullscreen)(struct _cef_browser_host_t*);
  void (*exit_fullscreen)(struct _cef_browser_host_t*, int);
  int (*can_execute_chrome_command)(struct _cef_browser_host_t*, int);
  void (*execute_chrome_command)(struct _cef_browser_host_t*, int, cef_window_open_disposition_t);
  int (*is_render_process_unresponsive)(struct _cef_browser_host_t*);
  cef_runtime_style_t (*get_runtime_style)(struct _cef_browser_host_t*);
} cef_browser_host_t;

// A frame can disappear while a pointer to it is held, for example when its element is removed or
// another page loads. is_valid tells whether the remaining members still have any effect.
typedef struct _cef_frame_t {
  cef_base_ref_counted_t base;
  int (*is_valid)(struct _cef_frame_t*);
  void (*undo)(struct _cef_frame_t*);
  void (*redo)(struct _cef_frame_t*);
  void (*cut)(struct _cef_frame_t*);
  void (*copy)(struct _cef_frame_t*);
  void (*paste)(struct _cef_frame_t*);
  void (*paste_and_match_style)(struct _cef_frame_t*);
  // `delete` is a C++ keyword and cannot name a member, hence the short form. It stands at offset
  // 96, between paste_and_match_style and select_all.
  void (*del)(struct _cef_frame_t*);
  void (*select_all)(struct _cef_frame_t*);
  void (*view_source)(struct _cef_frame_t*);
  // The text does not come back as a result: the frame calls the visitor later, so nothing may
  // rely on it right after this call.
  void (*get_source)(struct _cef_frame_t*, struct _cef_string_visitor_t*);
  void (*get_text)(struct _cef_frame_t*, struct _cef_string_visitor_t*);
  void (*load_request)(struct _cef_frame_t*, struct _cef_request_t*);
  void (*load_url)(struct _cef_frame_t*, const cef_string_t*);
  // The arguments are the code, the address shown for it in error messages, and the number of its
  // first line. The call returns before the script has run and gives no result back.
  void (*execute_java_script)(struct _cef_frame_t*, const cef_string_t*, const cef_string_t*, int);
  int (*is_main)(struct _cef_frame_t*);
  int (*is_focused)(struct _cef_frame_t*);
  // The name, identifier and address getters return userfree strings, which the caller must free.
  // A const cef_string_t that a callback receives is different: it stays CEF's property.
  cef_string_userfree_t (*get_name)(struct _cef_frame_t*);
  cef_string_userfree_t (*get_identifier)(struct _cef_frame_t*);
  // Null for the main frame; otherwise the frame comes with a reference to be released.
  struct _cef_frame_t* (*get_parent)(struct _cef_frame_t*);
  cef_string_userfree_t (*get_url)(struct _cef_frame_t*);
  struct _cef_browser_t* (*get_browser)(struct _cef_frame_t*);
  // Usable in the render process only, as is visit_dom, because the page's script context and
  // document live there.
  struct _cef_v8context_t* (*get_v8context)(struct _cef_frame_t*);
  void (*visit_dom)(struct _cef_frame_t*, struct _cef_domvisitor_t*);
  struct _cef_urlrequest_t* (*create_urlrequest)(struct _cef_frame_t*, struct _cef_request_t*,
                                                 struct _cef_urlrequest_client_t*);
  void (*send_process_message)(struct _cef_frame_t*, cef_process_id_t,
                               struct _cef_process_message_t*);
} cef_frame_t;

// JavaScript's alert, confirm, prompt and onbeforeunload boxes, offered to the client
// before CEF shows one of its own.
typedef struct _cef_jsdialog_callback_t {
  // Held by the program while a dialog is open. Keeping the callback beyond on_jsdialog takes a
  // reference of its own, and the page's script stays blocked until cont is called.
  cef_base_ref_counted_t base;
  void (*cont)(struct _cef_jsdialog_callback_t*, int success, const cef_string_t* user_input);
} cef_jsdialog_callback_t;

typedef struct _cef_jsdialog_handler_t {
  cef_base_ref_counted_t base;
  // Three outcomes are possible. A non-zero result promises that the callback will be continued,
  // now or later. A result of 0 with suppress_message set to 1 shows nothing. A result of 0
  // without it lets CEF show its default box.
  int (*on_jsdialog)(struct _cef_jsdialog_handler_t*, struct _cef_browser_t*,
                     const cef_string_t* origin_url, cef_jsdialog_type_t dialog_type,
                     const cef_string_t* message_text, const cef_string_t* default_prompt_text,
                     cef_jsdialog_callback_t* callback, int* suppress_message);
  // Continuing with success 1 lets the page be left or reloaded, and 0 stays on it. A pending
  // question here also holds up a close_browser that was started without force.
  int (*on_before_unload_dialog)(struct _cef_jsdialog_handler_t*, struct _cef_browser_t*,
                                 const cef_string_t* message_text, int is_reload,
                                 cef_jsdialog_callback_t* callback);
  // Called when pending dialogs are to be dropped, as on a navigation; a stored callback should be
  // released here and not continued later.
  void (*on_reset_dialog_state)(struct _cef_jsdialog_handler_t*, struct _cef_browser_t*);
  void (*on_dialog_closed)(struct _cef_jsdialog_handler_t*, struct _cef_browser_t*);
} cef_jsdialog_handler_t;

// File choosers (<input type=file>, showSaveFilePicker, ...), offered to the client
// before CEF shows one of its own.
typedef struct _cef_file_dialog_callback_t {
  cef_base_ref_counted_t base;
  // An empty list has the same effect as cancel. The list remains the caller's, to be freed after
  // the call.
  void (*cont)(struct _cef_file_dialog_callback_t*, cef_string_list_t file_paths);
  void (*cancel)(struct _cef_file_dialog_callback_t*);
} cef_file_dialog_callback_t;

typedef struct _cef_dialog_handler_t {
  cef_base_ref_counted_t base;
  // A non-zero result takes over the choice, and the callback must then be answered through cont
  // or cancel. Returning 0 lets CEF open its own chooser.
  int (*on_file_dialog)(struct _cef_dialog_handler_t*, struct _cef_browser_t*,
                        cef_file_dialog_mode_t mode, const cef_string_t* title,
                        const cef_string_t* default_file_path, cef_string_list_t accept_filters,
                        cef_string_list_t accept_extensions, cef_string_list_t accept_descriptions,
                        cef_file_dialog_callback_t* callback);
} cef_dialog_handler_t;

// The library's exports, as function pointer types for the run-time lookup.
typedef struct _cef_request_t* (*cef_request_create_fn)(void);
// Returns -1 at once in the main process, which then goes on to cef_initialize. In a helper
// process it runs that process to its end and returns an exit code of 0 or more, with which the
// program should exit immediately.
typedef int (*cef_execute_process_fn)(const cef_main_args_t* args, cef_app_t* application,
                                      void* windows_sandbox_info);
// Returns non-zero on success; the other exports that need a running library may be called only
// after that. The sandbox pointer has a meaning on Windows only.
typedef int (*cef_initialize_fn)(const cef_main_args_t* args, const cef_settings_t* settings,
                                 cef_app_t* application, void* windows_sandbox_info);
// The asynchronous way to create a browser: the result only says whether the request was accepted,
// and the browser itself arrives in on_after_created. The client's reference passes to CEF with
// this call.
typedef int (*cef_browser_host_create_browser_fn)(const cef_window_info_t* windowInfo,
                                                  cef_client_t* client, const cef_string_t* url,
                                                  const cef_browser_settings_t* settings,
                                                  struct _cef_dictionary_value_t* extra_info,
                                                  struct _cef_request_context_t* request_context);
// Belongs on the thread that called cef_initialize, and only after the browsers have closed. The
// library cannot be initialised again in the same process afterwards.
typedef void (*cef_shutdown_fn)(void);
// Performs one round of pending work and returns, so it has to be called regularly from the
// initialising thread. Long gaps delay painting and callbacks; calls without a pause use up
// processor time.
typedef void (*cef_do_message_loop_work_fn)(void);
// src_len counts char16_t units without a terminator. With copy non-zero the output owns its text;
// with 0 it refers to src, which must then outlive it. The output's earlier contents are cleared
// first, so a fresh record must be zeroed beforehand.
typedef int (*cef_string_utf16_set_fn)(const char16_t* src, size_t src_len,
                                       cef_string_utf16_t* output, int copy);
// Calls the record's dtor if text and dtor are both present, then resets all three members. A
// zeroed record or one already cleared can therefore be passed again without effect.
typedef void (*cef_string_utf16_clear_fn)(cef_string_utf16_t* str);

}  // extern "C"

// Layout checks against CEF 132's headers (x86-64).
#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(cef_string_utf16_t) == 24);
// The offsets are checked besides the size because all three members take 8 bytes: exchanging str
// and length would leave the total at 24.
static_assert(offsetof(cef_string_utf16_t, str) == 0);
static_assert(offsetof(cef_string_utf16_t, length) == 8);
static_assert(offsetof(cef_string_utf16_t, dtor) == 16);

// One size_t and four pointers: 8 + 4 * 8 = 40. That makes 40 the offset of the first callback in
// each record that starts with this base.
static_assert(sizeof(cef_base_ref_counted_t) == 40);
static_assert(offsetof(cef_base_ref_counted_t, size) == 0);
static_assert(offsetof(cef_base_ref_counted_t, add_ref) == 8);
static_assert(offsetof(cef_base_ref_counted_t, release) == 16);
static_assert(offsetof(cef_base_ref_counted_t, has_one_ref) == 24);
static_assert(offsetof(cef_base_ref_counted_t, has_at_least_one_ref) == 32);

// Four ints without padding. The offsets fix the order as origin first and extent second, which
// the size of 16 could not show.
static_assert(sizeof(cef_rect_t) == 16);
static_assert(offsetof(cef_rect_t, x) == 0);
static_assert(offsetof(cef_rect_t, y) == 4);
static_assert(offsetof(cef_rect_t, width) == 8);
static_assert(offsetof(cef_rect_t, height) == 12);

#if defined(_WIN32)
// Size and offsets differ per platform because the record carries a handle here and an argument
// vector on Linux.
static_assert(sizeof(cef_main_args_t) == 8);
static_assert(offsetof(cef_main_args_t, instance) == 0);
#else
static_assert(sizeof(cef_main_args_t) == 16);
static_assert(offsetof(cef_main_args_t, argc) == 0);
// 8 and not 4: the gap after argc is alignment padding.
static_assert(offsetof(cef_main_args_t, argv) == 8);
#endif

// In a record made of the base and function pointers, member number i, counted from 0, lies at 40
// + 8 * i. Five callbacks end at 40 + 5 * 8 = 80.
static_assert(sizeof(cef_app_t) == 80);
static_assert(offsetof(cef_app_t, base) == 0);
static_assert(offsetof(cef_app_t, on_before_command_line_processing) == 40);
static_assert(offsetof(cef_app_t, on_register_custom_schemes) == 48);
static_assert(offsetof(cef_app_t, get_resource_bundle_handler) == 56);
static_assert(offsetof(cef_app_t, get_browser_process_handler) == 64);
static_assert(offsetof(cef_app_t, get_render_process_handler) == 72);

// Because the slots are all the same width, leaving out one member would move each later one by 8.
// Without `copy`, for example, init_from_argv would be found at 56 instead of 64, and a call
// through it would run a different function.
static_assert(sizeof(cef_command_line_t) == 200);
static_assert(offsetof(cef_command_line_t, base) == 0);
static_assert(offsetof(cef_command_line_t, is_valid) == 40);
static_assert(offsetof(cef_command_line_t, is_read_only) == 48);
static_assert(offsetof(cef_command_line_t, copy) == 56);
static_assert(offsetof(cef_command_line_t, init_from_argv) == 64);
static_assert(offsetof(cef_command_line_t, init_from_string) == 72);
static_assert(offsetof(cef_command_line_t, reset) == 80);
static_assert(offsetof(cef_command_line_t, get_argv) == 88);
static_assert(offsetof(cef_command_line_t, get_command_line_string) == 96);
static_assert(offsetof(cef_command_line_t, get_program) == 104);
static_assert(offsetof(cef_command_line_t, set_program) == 112);
static_assert(offsetof(cef_command_line_t, has_switches) == 120);
static_assert(offsetof(cef_command_line_t, has_switch) == 128);
static_assert(offsetof(cef_command_line_t, get_switch_value) == 136);
static_assert(offsetof(cef_command_line_t, get_switches) == 144);
static_assert(offsetof(cef_command_line_t, append_switch) == 152);
static_assert(offsetof(cef_command_line_t, append_switch_with_value) == 160);
static_assert(offsetof(cef_command_line_t, has_arguments) == 168);
static_assert(offsetof(cef_command_line_t, get_arguments) == 176);
static_assert(offsetof(cef_command_line_t, append_argument) == 184);
static_assert(offsetof(cef_command_line_t, prepend_wrapper) == 192);

#if defined(_WIN32)
static_assert(sizeof(cef_settings_t) == 440);
static_assert(offsetof(cef_settings_t, size) == 0);
static_assert(offsetof(cef_settings_t, no_sandbox) == 8);
// 16 and not 12: the int at 8 is followed by 4 bytes of padding. From here three strings of 24
// bytes each lead to 40, 64 and 88.
static_assert(offsetof(cef_settings_t, browser_subprocess_path) == 16);
static_assert(offsetof(cef_settings_t, framework_dir_path) == 40);
static_assert(offsetof(cef_settings_t, main_bundle_path) == 64);
static_assert(offsetof(cef_settings_t, multi_threaded_message_loop) == 88);
static_assert(offsetof(cef_settings_t, external_message_pump) == 92);
static_assert(offsetof(cef_settings_t, windowless_rendering_enabled) == 96);
static_assert(offsetof(cef_settings_t, command_line_args_disabled) == 100);
static_assert(offsetof(cef_settings_t, cache_path) == 104);
static_assert(offsetof(cef_settings_t, root_cache_path) == 128);
static_assert(offsetof(cef_settings_t, persist_session_cookies) == 152);
// A lone int at 152 leaves 4 bytes of padding in front of this string; the four ints at 88 to 104
// needed none because their number is even.
static_assert(offsetof(cef_settings_t, user_agent) == 160);
static_assert(offsetof(cef_settings_t, user_agent_product) == 184);
static_assert(offsetof(cef_settings_t, locale) == 208);
static_assert(offsetof(cef_settings_t, log_file) == 232);
static_assert(offsetof(cef_settings_t, log_severity) == 256);
static_assert(offsetof(cef_settings_t, log_items) == 260);
static_assert(offsetof(cef_settings_t, javascript_flags) == 264);
static_assert(offsetof(cef_settings_t, resources_dir_path) == 288);
static_assert(offsetof(cef_settings_t, locales_dir_path) == 312);
static_assert(offsetof(cef_settings_t, remote_debugging_port) == 336);
static_assert(offsetof(cef_settings_t, uncaught_exception_stack_size) == 340);
static_assert(offsetof(cef_settings_t, background_color) == 344);
static_assert(offsetof(cef_settings_t, accept_language_list) == 352);
static_assert(offsetof(cef_settings_t, cookieable_schemes_list) == 376);
static_assert(offsetof(cef_settings_t, cookieable_schemes_exclude_defaults) == 400);
static_assert(offsetof(cef_settings_t, chrome_policy_id) == 408);
static_assert(offsetof(cef_settings_t, chrome_app_icon_id) == 432);
#else
// The same total as on Windows although this branch has one more member, so the assertion on
// disable_signal_handlers further down is the one that tells the two layouts apart.
static_assert(sizeof(cef_settings_t) == 440);
static_assert(offsetof(cef_settings_t, size) == 0);
static_assert(offsetof(cef_settings_t, no_sandbox) == 8);
static_assert(offsetof(cef_settings_t, browser_subprocess_path) == 16);
static_assert(offsetof(cef_settings_t, framework_dir_path) == 40);
static_assert(offsetof(cef_settings_t, main_bundle_path) == 64);
static_assert(offsetof(cef_settings_t, multi_threaded_message_loop) == 88);
static_assert(offsetof(cef_settings_t, external_message_pump) == 92);
// The second pair of ints begins here, at 96, and ends exactly at 104, where the next string can
// start without a gap.
static_assert(offsetof(cef_settings_t, windowless_rendering_enabled) == 96);
static_assert(offsetof(cef_settings_t, command_line_args_disabled) == 100);
static_assert(offsetof(cef_settings_t, cache_path) == 104);
static_assert(offsetof(cef_settings_t, root_cache_path) == 128);
static_assert(offsetof(cef_settings_t, persist_session_cookies) == 152);
static_assert(offsetof(cef_settings_t, user_agent) == 160);
static_assert(offsetof(cef_settings_t, user_agent_product) == 184);
static_assert(offsetof(cef_settings_t, locale) == 208);
static_assert(offsetof(cef_settings_t, log_file) == 232);
static_assert(offsetof(cef_settings_t, log_severity) == 256);
static_assert(offsetof(cef_settings_t, log_items) == 260);
static_assert(offsetof(cef_settings_t, javascript_flags) == 264);
static_assert(offsetof(cef_settings_t, resources_dir_path) == 288);
static_assert(offsetof(cef_settings_t, locales_dir_path) == 312);
static_assert(offsetof(cef_settings_t, remote_debugging_port) == 336);
static_assert(offsetof(cef_settings_t, uncaught_exception_stack_size) == 340);
static_assert(offsetof(cef_settings_t, background_color) == 344);
static_assert(offsetof(cef_settings_t, accept_language_list) == 352);
static_assert(offsetof(cef_settings_t, cookieable_schemes_list) == 376);
static_assert(offsetof(cef_settings_t, cookieable_schemes_exclude_defaults) == 400);
static_assert(offsetof(cef_settings_t, chrome_policy_id) == 408);
static_assert(offsetof(cef_settings_t, chrome_app_icon_id) == 432);
// Directly after the 4-byte icon id at 432, so the last member ends at 440 with no tail padding
// left.
static_assert(offsetof(cef_settings_t, disable_signal_handlers) == 436);
#endif

#if defined(_WIN32)
// The last member ends at 100, and alignment rounds the record up to 104.
static_assert(sizeof(cef_window_info_t) == 104);
static_assert(offsetof(cef_window_info_t, ex_style) == 0);
static_assert(offsetof(cef_window_info_t, window_name) == 8);
static_assert(offsetof(cef_window_info_t, style) == 32);
static_assert(offsetof(cef_window_info_t, bounds) == 36);
static_assert(offsetof(cef_window_info_t, parent_window) == 56);
static_assert(offsetof(cef_window_info_t, menu) == 64);
static_assert(offsetof(cef_window_info_t, windowless_rendering_enabled) == 72);
static_assert(offsetof(cef_window_info_t, shared_texture_enabled) == 76);
static_assert(offsetof(cef_window_info_t, external_begin_frame_enabled) == 80);
// Three ints from 72 end at 84, and the handle then moves up to the next multiple of 8.
static_assert(offsetof(cef_window_info_t, window) == 88);
static_assert(offsetof(cef_window_info_t, runtime_style) == 96);
#else
// 24 bytes smaller than on Windows: the two style words with their padding and the menu pointer
// are absent here.
static_assert(sizeof(cef_window_info_t) == 80);
static_assert(offsetof(cef_window_info_t, window_name) == 0);
static_assert(offsetof(cef_window_info_t, bounds) == 24);
static_assert(offsetof(cef_window_info_t, parent_window) == 40);
static_assert(offsetof(cef_window_info_t, windowless_rendering_enabled) == 48);
static_assert(offsetof(cef_window_info_t, shared_texture_enabled) == 52);
static_assert(offsetof(cef_window_info_t, external_begin_frame_enabled) == 56);
// The third int ends at 60, so 4 bytes of padding precede this handle; runtime_style at 72 ends at
// 76 and the record is rounded to 80.
static_assert(offsetof(cef_window_info_t, window) == 64);
static_assert(offsetof(cef_window_info_t, runtime_style) == 72);
#endif

static_assert(sizeof(cef_browser_settings_t) == 264);
static_assert(offsetof(cef_browser_settings_t, size) == 0);
static_assert(offsetof(cef_browser_settings_t, windowless_frame_rate) == 8);
// Six font names follow one another from here, and 16 + 6 * 24 = 160 is where the first font size
// lies.
static_assert(offsetof(cef_browser_settings_t, standard_font_family) == 16);
static_assert(offsetof(cef_browser_settings_t, fixed_font_family) == 40);
static_assert(offsetof(cef_browser_settings_t, serif_font_family) == 64);
static_assert(offsetof(cef_browser_settings_t, sans_serif_font_family) == 88);
static_assert(offsetof(cef_browser_settings_t, cursive_font_family) == 112);
static_assert(offsetof(cef_browser_settings_t, fantasy_font_family) == 136);
static_assert(offsetof(cef_browser_settings_t, default_font_size) == 160);
static_assert(offsetof(cef_browser_settings_t, default_fixed_font_size) == 164);
static_assert(offsetof(cef_browser_settings_t, minimum_font_size) == 168);
static_assert(offsetof(cef_browser_settings_t, minimum_logical_font_size) == 172);
static_assert(offsetof(cef_browser_settings_t, default_encoding) == 176);
// The states begin at 200 and occupy 12 * 4 = 48 bytes, which puts background_color at 248. A
// state added or missed in between would show up there.
static_assert(offsetof(cef_browser_settings_t, remote_fonts) == 200);
static_assert(offsetof(cef_browser_settings_t, javascript) == 204);
static_assert(offsetof(cef_browser_settings_t, javascript_close_windows) == 208);
static_assert(offsetof(cef_browser_settings_t, javascript_access_clipboard) == 212);
static_assert(offsetof(cef_browser_settings_t, javascript_dom_paste) == 216);
static_assert(offsetof(cef_browser_settings_t, image_loading) == 220);
static_assert(offsetof(cef_browser_settings_t, image_shrink_standalone_to_fit) == 224);
static_assert(offsetof(cef_browser_settings_t, text_area_resize) == 228);
static_assert(offsetof(cef_browser_settings_t, tab_to_links) == 232);
static_assert(offsetof(cef_browser_settings_t, local_storage) == 236);
static_assert(offsetof(cef_browser_settings_t, databases) == 240);
static_assert(offsetof(cef_browser_settings_t, webgl) == 244);
static_assert(offsetof(cef_browser_settings_t, background_color) == 248);
static_assert(offsetof(cef_browser_settings_t, chrome_status_bubble) == 252);
// The last member ends at 260; 4 bytes of tail padding make the 264 that belongs into the size
// member.
static_assert(offsetof(cef_browser_settings_t, chrome_zoom_bubble) == 256);

// Eighteen handler getters and the message callback: 40 + 19 * 8 = 192.
static_assert(sizeof(cef_client_t) == 192);
static_assert(offsetof(cef_client_t, base) == 0);
static_assert(offsetof(cef_client_t, get_audio_handler) == 40);
static_assert(offsetof(cef_client_t, get_command_handler) == 48);
static_assert(offsetof(cef_client_t, get_context_menu_handler) == 56);
static_assert(offsetof(cef_client_t, get_dialog_handler) == 64);
static_assert(offsetof(cef_client_t, get_display_handler) == 72);
static_assert(offsetof(cef_client_t, get_download_handler) == 80);
static_assert(offsetof(cef_client_t, get_drag_handler) == 88);
static_assert(offsetof(cef_client_t, get_find_handler) == 96);
static_assert(offsetof(cef_client_t, get_focus_handler) == 104);
static_assert(offsetof(cef_client_t, get_frame_handler) == 112);
// This pair pins the order in which permission stands before jsdialog; with the two swapped, the
// record would still measure 192 bytes.
static_assert(offsetof(cef_client_t, get_permission_handler) == 120);
static_assert(offsetof(cef_client_t, get_jsdialog_handler) == 128);
static_assert(offsetof(cef_client_t, get_keyboard_handler) == 136);
static_assert(offsetof(cef_client_t, get_life_span_handler) == 144);
static_assert(offsetof(cef_client_t, get_load_handler) == 152);
static_assert(offsetof(cef_client_t, get_print_handler) == 160);
static_assert(offsetof(cef_client_t, get_render_handler) == 168);
static_assert(offsetof(cef_client_t, get_request_handler) == 176);
static_assert(offsetof(cef_client_t, on_process_message_received) == 184);

static_assert(sizeof(cef_life_span_handler_t) == 88);
static_assert(offsetof(cef_life_span_handler_t, base) == 0);
static_assert(offsetof(cef_life_span_handler_t, on_before_popup) == 40);
// The slot that would be missed most easily: without it on_after_created would move from 64 to 56,
// and CEF would report a new browser through the wrong member.
static_assert(offsetof(cef_life_span_handler_t, on_before_popup_aborted) == 48);
static_assert(offsetof(cef_life_span_handler_t, on_before_dev_tools_popup) == 56);
static_assert(offsetof(cef_life_span_handler_t, on_after_created) == 64);
static_assert(offsetof(cef_life_span_handler_t, do_close) == 72);
static_assert(offsetof(cef_life_span_handler_t, on_before_close) == 80);

// Four callbacks: 40 + 4 * 8 = 72.
static_assert(sizeof(cef_load_handler_t) == 72);
static_assert(offsetof(cef_load_handler_t, base) == 0);
static_assert(offsetof(cef_load_handler_t, on_loading_state_change) == 40);
static_assert(offsetof(cef_load_handler_t, on_load_start) == 48);
static_assert(offsetof(cef_load_handler_t, on_load_end) == 56);
static_assert(offsetof(cef_load_handler_t, on_load_error) == 64);

// Eleven callbacks: 40 + 11 * 8 = 128.
static_assert(sizeof(cef_display_handler_t) == 128);
static_assert(offsetof(cef_display_handler_t, base) == 0);
static_assert(offsetof(cef_display_handler_t, on_address_change) == 40);
static_assert(offsetof(cef_display_handler_t, on_title_change) == 48);
static_assert(offsetof(cef_display_handler_t, on_favicon_urlchange) == 56);
static_assert(offsetof(cef_display_handler_t, on_fullscreen_mode_change) == 64);
static_assert(offsetof(cef_display_handler_t, on_tooltip) == 72);
static_assert(offsetof(cef_display_handler_t, on_status_message) == 80);
static_assert(offsetof(cef_display_handler_t, on_console_message) == 88);
static_assert(offsetof(cef_display_handler_t, on_auto_resize) == 96);
static_assert(offsetof(cef_display_handler_t, on_loading_progress_change) == 104);
static_assert(offsetof(cef_display_handler_t, on_cursor_change) == 112);
static_assert(offsetof(cef_display_handler_t, on_media_access_change) == 120);

// Seventeen callbacks: 40 + 17 * 8 = 176.
static_assert(sizeof(cef_render_handler_t) == 176);
static_assert(offsetof(cef_render_handler_t, base) == 0);
static_assert(offsetof(cef_render_handler_t, get_accessibility_handler) == 40);
static_assert(offsetof(cef_render_handler_t, get_root_screen_rect) == 48);
static_assert(offsetof(cef_render_handler_t, get_view_rect) == 56);
static_assert(offsetof(cef_render_handler_t, get_screen_point) == 64);
static_assert(offsetof(cef_render_handler_t, get_screen_info) == 72);
static_assert(offsetof(cef_render_handler_t, on_popup_show) == 80);
static_assert(offsetof(cef_render_handler_t, on_popup_size) == 88);
// The software paint and the accelerated paint at 104 are neighbours with different signatures. A
// shift by one slot would make CEF call one with the arguments of the other.
static_assert(offsetof(cef_render_handler_t, on_paint) == 96);
static_assert(offsetof(cef_render_handler_t, on_accelerated_paint) == 104);
static_assert(offsetof(cef_render_handler_t, get_touch_handle_size) == 112);
static_assert(offsetof(cef_render_handler_t, on_touch_handle_state_changed) == 120);
static_assert(offsetof(cef_render_handler_t, start_dragging) == 128);
static_assert(offsetof(cef_render_handler_t, update_drag_cursor) == 136);
static_assert(offsetof(cef_render_handler_t, on_scroll_offset_changed) == 144);
static_assert(offsetof(cef_render_handler_t, on_ime_composition_range_changed) == 152);
static_assert(offsetof(cef_render_handler_t, on_text_selection_changed) == 160);
static_assert(offsetof(cef_render_handler_t, on_virtual_keyboard_requested) == 168);

static_assert(sizeof(cef_audio_parameters_t) == 12);
// Checked here because the record has neither a pointer nor a size_t: with 4-byte alignment it
// stays at 12 bytes and is not rounded up to 16.
static_assert(alignof(cef_audio_parameters_t) == 4);
static_assert(offsetof(cef_audio_parameters_t, channel_layout) == 0);
static_assert(offsetof(cef_audio_parameters_t, sample_rate) == 4);
static_assert(offsetof(cef_audio_parameters_t, frames_per_buffer) == 8);

// The five callbacks set by fillAudioHandler: 40 + 5 * 8 = 80, the number that is also stored in
// the base.
static_assert(sizeof(cef_audio_handler_t) == 80);
static_assert(offsetof(cef_audio_handler_t, base) == 0);
static_assert(offsetof(cef_audio_handler_t, get_audio_parameters) == 40);
static_assert(offsetof(cef_audio_handler_t, on_audio_stream_started) == 48);
static_assert(offsetof(cef_audio_handler_t, on_audio_stream_packet) == 56);
static_assert(offsetof(cef_audio_handler_t, on_audio_stream_stopped) == 64);
static_assert(offsetof(cef_audio_handler_t, on_audio_stream_error) == 72);

// Twenty-one members: 40 + 21 * 8 = 208.
static_assert(sizeof(cef_browser_t) == 208);
static_assert(offsetof(cef_browser_t, base) == 0);
static_assert(offsetof(cef_browser_t, is_valid) == 40);
static_assert(offsetof(cef_browser_t, get_host) == 48);
static_assert(offsetof(cef_browser_t, can_go_back) == 56);
static_assert(offsetof(cef_browser_t, go_back) == 64);
static_assert(offsetof(cef_browser_t, can_go_forward) == 72);
static_assert(offsetof(cef_browser_t, go_forward) == 80);
static_assert(offsetof(cef_browser_t, is_loading) == 88);
static_assert(offsetof(cef_browser_t, reload) == 96);
static_assert(offsetof(cef_browser_t, reload_ignore_cache) == 104);
static_assert(offsetof(cef_browser_t, stop_load) == 112);
static_assert(offsetof(cef_browser_t, get_identifier) == 120);
static_assert(offsetof(cef_browser_t, is_same) == 128);
static_assert(offsetof(cef_browser_t, is_popup) == 136);
static_assert(offsetof(cef_browser_t, has_document) == 144);
static_assert(offsetof(cef_browser_t, get_main_frame) == 152);
static_assert(offsetof(cef_browser_t, get_focused_frame) == 160);
static_assert(offsetof(cef_browser_t, get_frame_by_identifier) == 168);
static_assert(offsetof(cef_browser_t, get_frame_by_name) == 176);
static_assert(offsetof(cef_browser_t, get_frame_count) == 184);
static_assert(offsetof(cef_browser_t, get_frame_identifiers) == 192);
static_assert(offsetof(cef_browser_t, get_frame_names) == 200);

// The largest table, with 68 members: 40 + 68 * 8 = 584. If this fails while the early offsets
// hold, the first failing offset below shows where a member is missing or surplus.
static_assert(sizeof(cef_browser_host_t) == 584);
static_assert(offsetof(cef_browser_host_t, base) == 0);
static_assert(offsetof(cef_browser_host_t, get_browser) == 40);
static_assert(offsetof(cef_browser_host_t, close_browser) == 48);
static_assert(offsetof(cef_browser_host_t, try_close_browser) == 56);
static_assert(offsetof(cef_browser_host_t, is_ready_to_be_closed) == 64);
static_assert(offsetof(cef_browser_host_t, set_focus) == 72);
static_assert(offsetof(cef_browser_host_t, get_window_handle) == 80);
static_assert(offsetof(cef_browser_host_t, get_opener_window_handle) == 88);
static_assert(offsetof(cef_browser_host_t, get_opener_identifier) == 96);
static_assert(offsetof(cef_browser_host_t, has_view) == 104);
static_assert(offsetof(cef_browser_host_t, get_client) == 112);
static_assert(offsetof(cef_browser_host_t, get_request_context) == 120);
static_assert(offsetof(cef_browser_host_t, can_zoom) == 128);
static_assert(offsetof(cef_browser_host_t, zoom) == 136);
static_assert(offsetof(cef_browser_host_t, get_default_zoom_level) == 144);
static_assert(offsetof(cef_browser_host_t, get_zoom_level) == 152);
static_assert(offsetof(cef_browser_host_t, set_zoom_level) == 160);
static_assert(offsetof(cef_browser_host_t, run_file_dialog) == 168);
static_assert(offsetof(cef_browser_host_t, start_download) == 176);
static_assert(offsetof(cef_browser_host_t, download_image) == 184);
static_assert(offsetof(cef_browser_host_t, print) == 192);
static_assert(offsetof(cef_browser_host_t, print_to_pdf) == 200);
static_assert(offsetof(cef_browser_host_t, find) == 208);
static_assert(offsetof(cef_browser_host_t, stop_finding) == 216);
static_assert(offsetof(cef_browser_host_t, show_dev_tools) == 224);
static_assert(offsetof(cef_browser_host_t, close_dev_tools) == 232);
static_assert(offsetof(cef_browser_host_t, has_dev_tools) == 240);
static_assert(offsetof(cef_browser_host_t, send_dev_tools_message) == 248);
static_assert(offsetof(cef_browser_host_t, execute_dev_tools_method) == 256);
static_assert(offsetof(cef_browser_host_t, add_dev_tools_message_observer) == 264);
static_assert(offsetof(cef_browser_host_t, get_navigation_entries) == 272);
static_assert(offsetof(cef_browser_host_t, replace_misspelling) == 280);
static_assert(offsetof(cef_browser_host_t, add_word_to_dictionary) == 288);
static_assert(offsetof(cef_browser_host_t, is_window_rendering_disabled) == 296);
static_assert(offsetof(cef_browser_host_t, was_resized) == 304);
static_assert(offsetof(cef_browser_host_t, was_hidden) == 312);
static_assert(offsetof(cef_browser_host_t, notify_screen_info_changed) == 320);
// By the rule for such tables this is member number 36, counted from 0: 40 + 36 * 8 = 328.
static_assert(offsetof(cef_browser_host_t, invalidate) == 328);
static_assert(offsetof(cef_browser_host_t, send_external_begin_frame) == 336);
static_assert(offsetof(cef_browser_host_t, send_key_event) == 344);
static_assert(offsetof(cef_browser_host_t, send_mouse_click_event) == 352);
static_assert(offsetof(cef_browser_host_t, send_mouse_move_event) == 360);
static_assert(offsetof(cef_browser_host_t, send_mouse_wheel_event) == 368);
static_assert(offsetof(cef_browser_host_t, send_touch_event) == 376);
static_assert(offsetof(cef_browser_host_t, send_capture_lost_event) == 384);
static_assert(offsetof(cef_browser_host_t, notify_move_or_resize_started) == 392);
static_assert(offsetof(cef_browser_host_t, get_windowless_frame_rate) == 400);
static_assert(offsetof(cef_browser_host_t, set_windowless_frame_rate) == 408);
static_assert(offsetof(cef_browser_host_t, ime_set_composition) == 416);
static_assert(offsetof(cef_browser_host_t, ime_commit_text) == 424);
static_assert(offsetof(cef_browser_host_t, ime_finish_composing_text) == 432);
static_assert(offsetof(cef_browser_host_t, ime_cancel_composition) == 440);
static_assert(offsetof(cef_browser_host_t, drag_target_drag_enter) == 448);
static_assert(offsetof(cef_browser_host_t, drag_target_drag_over) == 456);
static_assert(offsetof(cef_browser_host_t, drag_target_drag_leave) == 464);
static_assert(offsetof(cef_browser_host_t, drag_target_drop) == 472);
static_assert(offsetof(cef_browser_host_t, drag_source_ended_at) == 480);
static_assert(offsetof(cef_browser_host_t, drag_source_system_drag_ended) == 488);
static_assert(offsetof(cef_browser_host_t, get_visible_navigation_entry) == 496);
static_assert(offsetof(cef_browser_host_t, set_accessibility_state) == 504);
static_assert(offsetof(cef_browser_host_t, set_auto_resize_enabled) == 512);
static_assert(offsetof(cef_browser_host_t, set_audio_muted) == 520);
static_assert(offsetof(cef_browser_host_t, is_audio_muted) == 528);
static_assert(offsetof(cef_browser_host_t, is_fullscreen) == 536);
static_assert(offsetof(cef_browser_host_t, exit_fullscreen) == 544);
static_assert(offsetof(cef_browser_host_t, can_execute_chrome_command) == 552);
static_assert(offsetof(cef_browser_host_t, execute_chrome_command) == 560);
static_assert(offsetof(cef_browser_host_t, is_render_process_unresponsive) == 568);
static_assert(offsetof(cef_browser_host_t, get_runtime_style) == 576);

// Twenty-six members: 40 + 26 * 8 = 248.
static_assert(sizeof(cef_frame_t) == 248);
static_assert(offsetof(cef_frame_t, base) == 0);
static_assert(offsetof(cef_frame_t, is_valid) == 40);
static_assert(offsetof(cef_frame_t, undo) == 48);
static_assert(offsetof(cef_frame_t, redo) == 56);
static_assert(offsetof(cef_frame_t, cut) == 64);
static_assert(offsetof(cef_frame_t, copy) == 72);
static_assert(offsetof(cef_frame_t, paste) == 80);
static_assert(offsetof(cef_frame_t, paste_and_match_style) == 88);
static_assert(offsetof(cef_frame_t, del) == 96);
static_assert(offsetof(cef_frame_t, select_all) == 104);
static_assert(offsetof(cef_frame_t, view_source) == 112);
static_assert(offsetof(cef_frame_t, get_source) == 120);
static_assert(offsetof(cef_frame_t, get_text) == 128);
static_assert(offsetof(cef_frame_t, load_request) == 136);
static_assert(offsetof(cef_frame_t, load_url) == 144);
static_assert(offsetof(cef_frame_t, execute_java_script) == 152);
static_assert(offsetof(cef_frame_t, is_main) == 160);
static_assert(offsetof(cef_frame_t, is_focused) == 168);
static_assert(offsetof(cef_frame_t, get_name) == 176);
static_assert(offsetof(cef_frame_t, get_identifier) == 184);
static_assert(offsetof(cef_frame_t, get_parent) == 192);
static_assert(offsetof(cef_frame_t, get_url) == 200);
static_assert(offsetof(cef_frame_t, get_browser) == 208);
static_assert(offsetof(cef_frame_t, get_v8context) == 216);
static_assert(offsetof(cef_frame_t, visit_dom) == 224);
static_assert(offsetof(cef_frame_t, create_urlrequest) == 232);
static_assert(offsetof(cef_frame_t, send_process_message) == 240);

static_assert(sizeof(cef_jsdialog_callback_t) == 48);
static_assert(offsetof(cef_jsdialog_callback_t, base) == 0);
// The only callback lies right behind the base, so the record is 48 bytes, the same size as
// cef_dialog_handler_t; size alone would not distinguish those two.
static_assert(offsetof(cef_jsdialog_callback_t, cont) == 40);

static_assert(sizeof(cef_jsdialog_handler_t) == 72);
static_assert(offsetof(cef_jsdialog_handler_t, base) == 0);
static_assert(offsetof(cef_jsdialog_handler_t, on_jsdialog) == 40);
static_assert(offsetof(cef_jsdialog_handler_t, on_before_unload_dialog) == 48);
static_assert(offsetof(cef_jsdialog_handler_t, on_reset_dialog_state) == 56);
static_assert(offsetof(cef_jsdialog_handler_t, on_dialog_closed) == 64);

static_assert(sizeof(cef_file_dialog_callback_t) == 56);
static_assert(offsetof(cef_file_dialog_callback_t, base) == 0);
// cont stands before cancel. They take different arguments, so exchanging them would leave cancel
// reading a list that it does not expect.
static_assert(offsetof(cef_file_dialog_callback_t, cont) == 40);
static_assert(offsetof(cef_file_dialog_callback_t, cancel) == 48);

static_assert(sizeof(cef_dialog_handler_t) == 48);
static_assert(offsetof(cef_dialog_handler_t, base) == 0);
// The single callback of this record, at 40, brings the handler to 48 bytes.
static_assert(offsetof(cef_dialog_handler_t, on_file_dialog) == 40);
#endif
