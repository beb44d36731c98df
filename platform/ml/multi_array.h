// MultiArray: a multi-dimensional array of numbers with a shape and strides (in elements), the
// value that models take and give. An array either owns its memory (freed by a deallocator when
// the last reference goes) or is a view into memory that someone else keeps alive.
//
//   auto a = platform::MultiArray::make({2, 10}, platform::MLDataType::Float32);  // contiguous
//   a->at<float>({1, 3}) = 0.5f;
//
// Threading: an array is not synchronised; share it read-only or hand it over.
// Errors: the factories throw platform::Error(MultiArrayCode::…) for an invalid shape or strides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Element types. Int64 is there for models that take 64-bit integers (ONNX's usual index type).
enum class MLDataType : uint8_t { Float32, Float16, Float64, Int32, Int64 };

size_t elementSize(MLDataType type);
const char* toString(MLDataType type);

class MultiArray;
using MultiArrayRef = std::shared_ptr<MultiArray>;

class MultiArray {
 public:
  using Deallocator = std::function<void(void*)>;

  // A zero-filled, contiguous (row-major) array that owns its memory.
  static MultiArrayRef make(std::vector<int64_t> shape, MLDataType type);
  // An array over `data` with the given shape and strides (in elements). `deallocator`, when set,
  // frees the memory with the last reference; without it the array is a view and the memory must
  // outlive it.
  static MultiArrayRef wrap(void* data, std::vector<int64_t> shape, MLDataType type, std::vector<int64_t> strides,
                            Deallocator deallocator = {});
  // A contiguous float array holding `values` with the given shape.
  static MultiArrayRef fromFloats(const std::vector<float>& values, std::vector<int64_t> shape);

  ~MultiArray();
  MultiArray(const MultiArray&) = delete;
  MultiArray& operator=(const MultiArray&) = delete;

  const std::vector<int64_t>& shape() const { return shape_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  MLDataType dataType() const { return type_; }
  void* data() { return data_; }
  const void* data() const { return data_; }
  // Product of the shape (the padding of strided rows is not counted).
  int64_t count() const;
  // Storage index of the last element under the strides, plus 1 (0 for an empty array).
  int64_t extent() const;
  bool isContiguous() const;

  // Element access by multi-index (no bounds check beyond debug asserts).
  template <typename T>
  T& at(std::initializer_list<int64_t> index) {
    return static_cast<T*>(data_)[offsetOf(index)];
  }
  template <typename T>
  const T& at(std::initializer_list<int64_t> index) const {
    return static_cast<const T*>(data_)[offsetOf(index)];
  }
  // Element i in row-major order of the shape (strides applied), converted to/from double.
  double value(int64_t linearIndex) const;
  void setValue(int64_t linearIndex, double v);
  // Storage index of element i in row-major order of the shape.
  int64_t storageIndex(int64_t linearIndex) const;

  // The elements in row-major order of the shape, as floats (any data type).
  std::vector<float> toFloats() const;
  // A contiguous copy in `type` (the same type copies; numbers convert otherwise).
  MultiArrayRef contiguousCopy(MLDataType type) const;

  static std::vector<int64_t> contiguousStrides(const std::vector<int64_t>& shape);

 private:
  MultiArray(void* data, std::vector<int64_t> shape, MLDataType type, std::vector<int64_t> strides, Deallocator d);
  int64_t offsetOf(std::initializer_list<int64_t> index) const;

  void* data_;
  std::vector<int64_t> shape_;
  MLDataType type_;
  std::vector<int64_t> strides_;
  Deallocator deallocator_;
};

// Half-precision conversion (IEEE 754 binary16, round to nearest even).
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t value);

}  // namespace platform
