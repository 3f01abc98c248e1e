#pragma once

// Every error code of the application with its fatal flag and texts, in one
// place (the class of each is chosen where it is raised or built). A message ending in ": " is followed by the name of the file or
// widget concerned.

#include <string>
#include <string_view>
#include <utility>

#include "tabulon/errors.h"

namespace tabulon::error_codes {

struct ErrorCode {
    std::string_view code;
    bool fatal;
    std::string_view message;       // or the prefix before a name
    std::string_view user_message;  // empty: the user message is the message itself
};

inline constexpr ErrorCode INPUT_REQUIRED{
    "INPUT_REQUIRED", false, "入力フォルダを選択してください。", ""};
inline constexpr ErrorCode INPUT_NOT_FOUND{
    "INPUT_NOT_FOUND", false, "入力フォルダが存在しません。", ""};
inline constexpr ErrorCode INPUT_DIR_NOT_FOUND{
    "INPUT_DIR_NOT_FOUND", false, "入力フォルダが存在しません。", ""};
inline constexpr ErrorCode WORKBOOK_LOAD_FAILED{
    "WORKBOOK_LOAD_FAILED", false, "Excel読込失敗: ",
    "読み込めないExcelファイルをスキップしました。"};
inline constexpr ErrorCode WORKBOOK_PROCESS_FAILED{
    "WORKBOOK_PROCESS_FAILED", false, "処理失敗: ",
    "Excel処理中にエラーが発生しました。"};
inline constexpr ErrorCode CSV_WRITE_FAILED{
    "CSV_WRITE_FAILED", false, "CSV書き込み失敗: ",
    "CSVファイルの書き込みに失敗しました。"};
inline constexpr ErrorCode UI_LOAD_FAILED{
    "UI_LOAD_FAILED", true, "UIファイルの読み込みに失敗しました。",
    "画面初期化に失敗しました。"};
inline constexpr ErrorCode UI_WIDGET_NOT_FOUND{
    "UI_WIDGET_NOT_FOUND", true, "UI要素が見つかりません: ",
    "画面初期化に必要な部品が不足しています。"};
inline constexpr ErrorCode WORKER_UNEXPECTED_ERROR{
    "WORKER_UNEXPECTED_ERROR", false,
    "変換処理で予期しないエラーが発生しました。",
    "変換処理中に予期しないエラーが発生しました。"};

inline constexpr ErrorCode ALL[] = {
    INPUT_REQUIRED,       INPUT_NOT_FOUND,  INPUT_DIR_NOT_FOUND,
    WORKBOOK_LOAD_FAILED, WORKBOOK_PROCESS_FAILED, CSV_WRITE_FAILED,
    UI_LOAD_FAILED,       UI_WIDGET_NOT_FOUND,     WORKER_UNEXPECTED_ERROR,
};

// The detail of INPUT_REQUIRED, and the prefix of the detail of the two
// "not found" codes, which is followed by the input folder's path.
inline constexpr std::string_view INPUT_REQUIRED_DETAIL = "input_dir is empty";
inline constexpr std::string_view INPUT_DIR_DETAIL_PREFIX = "input_dir=";

inline std::string input_dir_detail(std::string_view path) {
    std::string text(INPUT_DIR_DETAIL_PREFIX);
    text.append(path);
    return text;
}

// The message of an error of this code, followed by the name of the file or
// widget concerned when there is one.
inline std::string message_with(const ErrorCode& c, std::string_view name = {}) {
    std::string text(c.message);
    text.append(name);
    return text;
}

// The named settings of an error of this code: its code, its user message
// (when it has one of its own) and its fatal flag.
inline ErrorSettings settings(const ErrorCode& c) {
    ErrorSettings s{.code = std::string(c.code), .user_message = std::nullopt, .fatal = c.fatal};
    if (!c.user_message.empty()) s.user_message = std::string(c.user_message);
    return s;
}

// The failed input check of this code, with its detail.
inline ValidationError validation_error(const ErrorCode& c, std::string detail) {
    return ValidationError(std::string(c.message), {.detail = std::move(detail), .code = std::string(c.code)});
}

}  // namespace tabulon::error_codes
