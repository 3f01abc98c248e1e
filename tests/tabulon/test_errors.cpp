/*
 * Tests the error classes, with ToviSystemError as the base of ToviUserError and ValidationError:
 * their defaults for code, user_message and fatal, and the four keys that to_dict produces. It
 * also checks that extra constructor arguments change no field, that catch clauses follow the
 * class hierarchy, that an error held through a base pointer keeps its class, and that the code
 * table has nine distinct codes, each with a message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <type_traits>

#include "tabulon/error_codes.h"
#include "tabulon/errors.h"

using namespace tabulon;

namespace {

// Keys are collected in iteration order, so the comparisons below check the order of the keys as
// well as which keys are present.
std::vector<std::string> keys(const ErrorDict& dict) {
    std::vector<std::string> out;
    for (const auto& [key, value] : dict) out.push_back(key);
    return out;
}

// Throws std::out_of_range for a missing key, so a test fails with the key's name instead of
// reading an unrelated entry.
const ErrorDictValue& entry(const ErrorDict& dict, const std::string& key) {
    for (const auto& [k, v] : dict)
        if (k == key) return v;
    throw std::out_of_range(key);
}

}  // namespace

TEST(Errors, SystemErrorDefaults) {
    ToviSystemError e("boom");
    EXPECT_EQ(e.message, "boom");
    EXPECT_FALSE(e.code.has_value());
    EXPECT_FALSE(e.user_message.has_value());
    EXPECT_TRUE(e.fatal);
    EXPECT_STREQ(e.what(), "boom");

    const ErrorDict d = e.to_dict();
    EXPECT_EQ(keys(d), (std::vector<std::string>{"message", "code", "user_message", "fatal"}));
    // An unset optional is stored as std::monostate rather than as an empty string.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(entry(d, "code")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(entry(d, "user_message")));
    EXPECT_EQ(std::get<bool>(entry(d, "fatal")), true);
}

TEST(Errors, UserErrorFatalDefaultsToFalseButCanBeSet) {
    EXPECT_FALSE(ToviUserError("x").fatal);
    // Fields left out of the designated initializer keep their defaults, so only fatal changes
    // here.
    EXPECT_TRUE(ToviUserError("x", {.fatal = true}).fatal);
    ToviUserError e("m", {.code = "C", .user_message = "U"});
    EXPECT_EQ(e.code, "C");
    EXPECT_EQ(e.user_message, "U");
}

TEST(Errors, ValidationErrorUserMessageIsMessageAndNeverFatal) {
    ValidationError e("msg", {.detail = "d", .code = "INPUT_REQUIRED"});
    EXPECT_EQ(e.message, "msg");
    EXPECT_EQ(e.user_message, "msg");
    EXPECT_EQ(e.detail, "d");
    EXPECT_EQ(e.code, "INPUT_REQUIRED");
    EXPECT_FALSE(e.fatal);

    const ErrorDict d = e.to_dict();
    EXPECT_EQ(keys(d), (std::vector<std::string>{"message", "code", "user_message", "fatal"}));
    EXPECT_EQ(std::get<std::string>(entry(d, "user_message")), "msg");
    EXPECT_EQ(std::get<bool>(entry(d, "fatal")), false);

    ValidationError bare("only");
    EXPECT_FALSE(bare.detail.has_value());
    EXPECT_FALSE(bare.code.has_value());
}

TEST(Errors, DetailsChangeNoField) {
    ToviSystemError plain("m", {.code = "C"});
    // Trailing arguments of mixed types are accepted, but to_dict must come out identical to the
    // error built without them.
    ToviSystemError with("m", {.code = "C"}, 42, std::string("extra"), true);
    EXPECT_EQ(with.to_dict(), plain.to_dict());
    ToviUserError user("m", {}, 1.5, "x");
    EXPECT_EQ(user.to_dict(), ToviUserError("m").to_dict());
}

TEST(Errors, CatchingByFamily) {
    auto caught_as_system = [](auto thrower) {
        try {
            thrower();
        } catch (const ToviSystemError&) {
            return true;
        } catch (...) {
        }
        return false;
    };
    EXPECT_TRUE(caught_as_system([] { throw ToviUserError("u"); }));
    EXPECT_TRUE(caught_as_system([] { throw ValidationError("v"); }));

    // A ToviUserError is not a ValidationError, so the inner handler is skipped and the outer one
    // catches it.
    bool validation_caught = false;
    try {
        try {
            throw ToviUserError("u");
        } catch (const ValidationError&) {
            validation_caught = true;
        }
    } catch (const ToviUserError&) {
    }
    EXPECT_FALSE(validation_caught);

    // Caught by the ordinary exception base, the text is the message.
    try {
        throw ValidationError("入力フォルダが存在しません。");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "入力フォルダが存在しません。");
    }
}

TEST(Errors, ErrorsHeldAsDataKeepTheirClass) {
    std::shared_ptr<const ToviSystemError> held =
        std::make_shared<ValidationError>("v", ValidationSettings{.detail = "d"});
    // ASSERT stops the test here, so the dereferences below never run on a null pointer.
    ASSERT_NE(dynamic_cast<const ValidationError*>(held.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const ValidationError*>(held.get())->detail, "d");
    ValidationError copy = *dynamic_cast<const ValidationError*>(held.get());
    EXPECT_EQ(copy.message, "v");
    // Copying must be possible so that an error can be held and passed around as a value.
    static_assert(std::is_copy_constructible_v<ToviSystemError>);
    // Of the exception classes, only the ordinary base: a handler for std::runtime_error does not catch it.
    static_assert(std::is_base_of_v<std::exception, ToviSystemError>);
    static_assert(!std::is_base_of_v<std::runtime_error, ToviSystemError>);
}

TEST(Errors, CodeTableIsComplete) {
    std::set<std::string_view> codes;
    for (const auto& c : error_codes::ALL) {
        codes.insert(c.code);
        EXPECT_FALSE(c.message.empty()) << c.code;
    }
    // The set collapses repeated codes, so a duplicate in the table would bring this count below
    // nine.
    EXPECT_EQ(codes.size(), 9u);
    EXPECT_TRUE(error_codes::UI_LOAD_FAILED.fatal);
    EXPECT_TRUE(error_codes::UI_WIDGET_NOT_FOUND.fatal);
    EXPECT_FALSE(error_codes::CSV_WRITE_FAILED.fatal);
}
