#pragma once
// Shared state looked up by type: each type is registered once, before the
// application is built, and lives for the whole process.
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace tamsel {

class SharedState {
public:
    // False when a value of this type is registered already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return map_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
    }

    template <class T>
    T* try_get() const {
        auto it = map_.find(std::type_index(typeid(T)));
        return it == map_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // A missing registration is a programming error.
    template <class T>
    T& get() const {
        if (T* v = try_get<T>()) return *v;
        throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

}  // namespace tamsel
