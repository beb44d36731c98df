#include "platform/ml/multi_array.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/core/error.h"

namespace platform {

size_t elementSize(MLDataType type) {
  switch (type) {
    case MLDataType::Float16: return 2;
    case MLDataType::Float64:
    case MLDataType::Int64: return 8;
    case MLDataType::Float32:
    case MLDataType::Int32: return 4;
  }
  return 4;
}

const char* toString(MLDataType type) {
  switch (type) {
    case MLDataType::Float32: return "float32";
    case MLDataType::Float16: return "float16";
    case MLDataType::Float64: return "float64";
    case MLDataType::Int32: return "int32";
    case MLDataType::Int64: return "int64";
  }
  return "?";
}

uint16_t floatToHalf(float value) {
  uint32_t x;
  std::memcpy(&x, &value, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const uint32_t absx = x & 0x7fffffffu;
  if (absx >= 0x7f800000u) return static_cast<uint16_t>(sign | (absx > 0x7f800000u ? 0x7e00u : 0x7c00u));
  if (absx >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // overflows to infinity
  if (absx < 0x38800000u) {                                               // subnormal or zero
    if (absx < 0x33000000u) return static_cast<uint16_t>(sign);
    const uint32_t mant = (absx & 0x7fffffu) | 0x800000u;
    const int shift = 126 - static_cast<int>(absx >> 23);  // 14..24
    uint32_t half = mant >> (shift);
    const uint32_t rest = mant & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = ((absx - 0x38000000u) >> 13);
  const uint32_t rest = absx & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<uint16_t>(sign | half);
}

float halfToFloat(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1fu;
  uint32_t mant = h & 0x3ffu;
  uint32_t x;
  if (exp == 0) {
    if (mant == 0) {
      x = sign;
    } else {
      exp = 127 - 15 + 1;
      while (!(mant & 0x400u)) {
        mant <<= 1;
        --exp;
      }
      mant &= 0x3ffu;
      x = sign | (exp << 23) | (mant << 13);
    }
  } else if (exp == 31) {
    x = sign | 0x7f800000u | (mant << 13);
  } else {
    x = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

std::vector<int64_t> MultiArray::contiguousStrides(const std::vector<int64_t>& shape) {
  std::vector<int64_t> strides(shape.size());
  int64_t s = 1;
  for (size_t i = shape.size(); i-- > 0;) {
    strides[i] = s;
    s *= shape[i];
  }
  return strides;
}

MultiArray::MultiArray(void* data, std::vector<int64_t> shape, MLDataType type, std::vector<int64_t> strides,
                       Deallocator d)
    : data_(data), shape_(std::move(shape)), type_(type), strides_(std::move(strides)), deallocator_(std::move(d)) {}

MultiArray::~MultiArray() {
  if (deallocator_) deallocator_(data_);
}

static void checkShape(const std::vector<int64_t>& shape) {
  for (int64_t d : shape)
    if (d < 0) throw Error(MultiArrayCode::invalidShape, "Negative dimension in array shape");
}

MultiArrayRef MultiArray::make(std::vector<int64_t> shape, MLDataType type) {
  checkShape(shape);
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  const size_t bytes = std::max<size_t>(1, static_cast<size_t>(n) * elementSize(type));
  void* p = std::calloc(1, bytes);
  if (!p) throw Error(MultiArrayCode::outOfMemory, "Out of memory for an array of " + std::to_string(bytes) + " bytes");
  auto strides = contiguousStrides(shape);
  return MultiArrayRef(new MultiArray(p, std::move(shape), type, std::move(strides), [](void* q) { std::free(q); }));
}

MultiArrayRef MultiArray::wrap(void* data, std::vector<int64_t> shape, MLDataType type, std::vector<int64_t> strides,
                               Deallocator deallocator) {
  checkShape(shape);
  if (strides.size() != shape.size()) throw Error(MultiArrayCode::invalidShape, "Strides and shape differ in rank");
  for (int64_t s : strides)
    if (s < 0) throw Error(MultiArrayCode::invalidShape, "Negative stride");
  if (!data && !shape.empty()) throw Error(MultiArrayCode::invalidShape, "No memory for the array");
  return MultiArrayRef(new MultiArray(data, std::move(shape), type, std::move(strides), std::move(deallocator)));
}

MultiArrayRef MultiArray::fromFloats(const std::vector<float>& values, std::vector<int64_t> shape) {
  auto a = make(std::move(shape), MLDataType::Float32);
  if (a->count() != static_cast<int64_t>(values.size()))
    throw Error(MultiArrayCode::invalidShape, "Value count does not match the array shape");
  if (!values.empty()) std::memcpy(a->data(), values.data(), values.size() * sizeof(float));
  return a;
}

int64_t MultiArray::count() const {
  int64_t n = 1;
  for (int64_t d : shape_) n *= d;
  return n;
}

int64_t MultiArray::extent() const {
  if (shape_.empty()) return 1;
  int64_t last = 0;
  for (size_t i = 0; i < shape_.size(); ++i) {
    if (shape_[i] == 0) return 0;
    last += (shape_[i] - 1) * strides_[i];
  }
  return last + 1;
}

bool MultiArray::isContiguous() const { return strides_ == contiguousStrides(shape_) || count() <= 1; }

int64_t MultiArray::offsetOf(std::initializer_list<int64_t> index) const {
  assert(index.size() == shape_.size());
  int64_t off = 0;
  size_t i = 0;
  for (int64_t v : index) off += v * strides_[i++];
  return off;
}

int64_t MultiArray::storageIndex(int64_t linear) const {
  int64_t off = 0;
  for (size_t i = shape_.size(); i-- > 0;) {
    const int64_t d = shape_[i] == 0 ? 1 : shape_[i];
    off += (linear % d) * strides_[i];
    linear /= d;
  }
  return off;
}

double MultiArray::value(int64_t linear) const {
  const int64_t k = storageIndex(linear);
  switch (type_) {
    case MLDataType::Float32: return static_cast<const float*>(data_)[k];
    case MLDataType::Float16: return halfToFloat(static_cast<const uint16_t*>(data_)[k]);
    case MLDataType::Float64: return static_cast<const double*>(data_)[k];
    case MLDataType::Int32: return static_cast<const int32_t*>(data_)[k];
    case MLDataType::Int64: return static_cast<double>(static_cast<const int64_t*>(data_)[k]);
  }
  return 0;
}

void MultiArray::setValue(int64_t linear, double v) {
  const int64_t k = storageIndex(linear);
  switch (type_) {
    case MLDataType::Float32: static_cast<float*>(data_)[k] = static_cast<float>(v); break;
    case MLDataType::Float16: static_cast<uint16_t*>(data_)[k] = floatToHalf(static_cast<float>(v)); break;
    case MLDataType::Float64: static_cast<double*>(data_)[k] = v; break;
    case MLDataType::Int32: static_cast<int32_t*>(data_)[k] = static_cast<int32_t>(v); break;
    case MLDataType::Int64: static_cast<int64_t*>(data_)[k] = static_cast<int64_t>(v); break;
  }
}

std::vector<float> MultiArray::toFloats() const {
  const int64_t n = count();
  std::vector<float> out(static_cast<size_t>(n));
  if (type_ == MLDataType::Float32 && isContiguous()) {
    if (n) std::memcpy(out.data(), data_, static_cast<size_t>(n) * 4);
    return out;
  }
  for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<float>(value(i));
  return out;
}

MultiArrayRef MultiArray::contiguousCopy(MLDataType type) const {
  auto out = make(shape_, type);
  const int64_t n = count();
  if (type == type_ && isContiguous()) {
    if (n) std::memcpy(out->data(), data_, static_cast<size_t>(n) * elementSize(type));
    return out;
  }
  if (type == MLDataType::Int64 && type_ == MLDataType::Int64) {
    for (int64_t i = 0; i < n; ++i)
      static_cast<int64_t*>(out->data())[i] = static_cast<const int64_t*>(data_)[storageIndex(i)];
    return out;
  }
  for (int64_t i = 0; i < n; ++i) out->setValue(i, value(i));
  return out;
}

}  // namespace platform
