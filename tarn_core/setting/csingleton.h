// SPDX-License-Identifier: Apache-2.0
// Owner of a process-wide instance, created on first use (thread-safe).
#pragma once

namespace Setting {

template <typename T>
class CSingleton {
public:
    static T& Instance() {
        static T instance;
        return instance;
    }

protected:
    CSingleton() = default;
    virtual ~CSingleton() = default;
    CSingleton(const CSingleton&) = delete;
    CSingleton& operator=(const CSingleton&) = delete;
};

}  // namespace Setting
