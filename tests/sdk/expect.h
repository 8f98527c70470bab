#pragma once
// Runs a call that must raise SdkError and hands the error back for further checks.
#include "sdk/sdkerror.h"

#include <gtest/gtest.h>

#include <optional>

namespace sdk_test {

template <typename F> sdk::SdkError expectSdkError(F&& f, int code, const char* what)
{
    try {
        f();
    } catch (const sdk::SdkError& e) {
        EXPECT_EQ(e.code(), code) << what << ": " << e.what();
        return e;
    }
    ADD_FAILURE() << what << " raised nothing";
    return sdk::SdkError(0, QString());
}

} // namespace sdk_test

// Fails the test unless `call` raises SdkError with `code`; evaluates to the error.
#define EXPECT_SDK_ERROR(call, code) sdk_test::expectSdkError([&] { (void)(call); }, code, #call)
