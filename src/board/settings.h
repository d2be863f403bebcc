// The board settings, one row each: a row says how the program reads its line of a board file and
// what a board without that line gets, and how bbsctl sets, shows and checks it. Adding a setting
// is adding its row to BOARD_SETTINGS (settings.cpp), and its variable below if it needs one.
#pragma once

#include <cstddef>
#include <span>

constexpr int MESSAGE_MAX_LIMIT = 4970; // highest "max=" a board may set

// The settings of the board last read (get_bbs_settings). Every request and every reading starts
// them at their rows' defaults (settings_reset).
extern const char *bbs_title;      // page title, or null
extern const char *bbs_target;     // BASE TARGET, or null
extern const char *bbs_background; // background picture, or null
extern const char *bbs_bodytitle;  // heading HTML, or null
extern const char *bbs_bodyoption; // extra HTML after the form, or null
extern const char *bbs_policy;     // the board page's Content-Security-Policy, or null: the default
extern int bbs_message_max;        // messages shown and kept
extern int bbs_phone;              // a bbs_phone_layout

// Whether the board page carries the phone line (base/fragments.h): phone=0 leaves it out.
enum bbs_phone_layout { PHONE_FITTED = 0, PHONE_DESKTOP = 1 };

// The owner's defences of a public board, each off without its line: then the board takes every
// post as it always has.
extern int bbs_links_max;      // most web addresses in a post, or -1
extern bool bbs_need_japanese; // the body must hold hiragana or katakana
extern const char *bbs_deny;   // words, split at spaces, that no field may hold; or null
extern int bbs_interval;       // seconds between two posts of one origin; off when not above 0
extern int bbs_repeat;         // newest messages whose name and body a post may not repeat; off when not above 0
extern bool bbs_refuse_empty;  // a body of nothing but spaces and line breaks is refused

// What a new message line shows of its poster (bbs_origin): the host or address and the browser,
// the host or address only, nothing, or the poster's ID of the day (board/origin_id.h).
enum bbs_origin_shown { ORIGIN_FULL = 0, ORIGIN_ADDRESS = 1, ORIGIN_NONE = 2, ORIGIN_ID = 3 };
extern int bbs_origin; // a bbs_origin_shown

// The archive (board/archive.h): whether messages that leave the board are kept there (off
// without the line: a board from before keeps dropping them; the default board has archive=1),
// whether the poster's origin is taken off a line as it moves, and the bound on the archive's
// committed bytes in all, in MiB: past it the oldest whole parts are removed (never the newest).
constexpr int ARCHIVE_MB_DEFAULT = 1024;
extern bool bbs_archive;
extern bool bbs_archive_strip;
extern int bbs_archive_mb;

// How a row's value is read from its line, where it goes, what a board without the line gets,
// and what bbsctl set takes:
//   TEXT    the rest of the line as it stands, into text; null without a line. set takes any text.
//   WORDS   the same, but off (null) when it holds nothing but spaces.
//   MAX     the messages shown: the number as atoi reads it (read_decimal), into number; the
//           fallback without a line. set takes 0 to MESSAGE_MAX_LIMIT, in digits.
//   NUMBER  setting_number, into number; the fallback without a line. On from the row's on up.
//           set takes digits.
//   FLAG    on (flag true) when setting_number gives the row's on; off without a line. set takes
//           0 or 1.
//   CHOICE  the index of the row's word that the value is, in any letter case and with spaces
//           around it, into number; the fallback for any other value and without a line. set
//           takes a word in any letter case, and writes it in lower case.
enum setting_kind { SETTING_TEXT, SETTING_WORDS, SETTING_MAX, SETTING_NUMBER, SETTING_FLAG, SETTING_CHOICE };

struct board_setting {
  const char *key; // lower case, without "="; compared in any ASCII letter case
  setting_kind kind;
  const char **text = nullptr;        // where a TEXT or WORDS value goes
  int *number = nullptr;              // where a MAX, NUMBER or CHOICE value goes
  bool *flag = nullptr;               // where a FLAG value goes
  int fallback = 0;                   // MAX, NUMBER, CHOICE: the value of a board without the line
  int on = 0;                         // NUMBER: the least value that is on; FLAG: the number that is on
  const char *const *words = nullptr; // CHOICE: the words, lower case, by index; null after the last
  const char *refusal = nullptr;      // bbsctl set: why a value that the kind does not take is refused
  // A defence of a public board: what a board without it takes, and a value to turn it on with.
  // bbsctl show says "off" while it is off, and bbsctl check warns of it with a bbsctl set line.
  const char *risk = nullptr;
  const char *suggested = nullptr;
  // A CHOICE whose words before the row's on publish what a poster may want kept (the address),
  // and the words from on up do not: what they publish. bbsctl check warns of a public board that
  // keeps such a word, with a bbsctl set line of the suggested word.
  const char *exposes = nullptr;

  bool is_defence() const { return risk != nullptr; }
};

// Every setting, in the order that bbsctl show, check and the usage list them.
extern const std::span<const board_setting> BOARD_SETTINGS;

// Puts the row's variable at its default: what a board without its line gets.
void setting_put_default(const board_setting &s);

// Reads a value of the row's line into its variable; a later line of the key reads over it.
void setting_take(const board_setting &s, const char *value);

// A setting's number: its decimal digits after any spaces, or -1 when it holds none.
int setting_number(const char *value);

// True when the board line is a line of the setting key as the program reads the settings: not
// a comment or a message line, starting with key and "=" in any letter case.
bool is_setting_line(const char *line, const char *key);

// The row whose line the board line is, with *value set to the rest after "="; null for any other line.
const board_setting *setting_of_line(const char *line, const char **value);

// The value of the last of the first count lines of notes that is a line of key, or null.
const char *last_setting_value(int count, const char *key);

// The value in force of the row, as get_bbs_settings has read it: a line's text, or (for a
// number, a flag or a choice) its text in number (NUMBER_BUF bytes); null when a text setting is
// not set or a defence is off.
constexpr size_t NUMBER_BUF = 16;
const char *setting_in_force(const board_setting &s, char *number);

// True when the row's setting is on as the board was read: a text that is set, a number from the
// row's on up, a flag that is on; a max or a choice always is. A defence is judged only while on.
bool setting_on(const board_setting &s);

// The row of key (lower case); the key must be one of BOARD_SETTINGS.
const board_setting &setting_row(const char *key);

// Why bbsctl set refuses the value for the row, or null when the row's kind takes it.
const char *setting_refusal(const board_setting &s, const char *value);
