#include "karvolin/bytecode.h"

#include "toolbox/budget.h"
#include "toolbox/memory.h"

#include <asmjit/x86.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "karvolin/callbacks.h"
#include "karvolin/ccode.h"
#include "karvolin/compileerror.h"
#include "karvolin/expression.h"
#include "karvolin/handler.h"
#include "karvolin/jitexception.h"
#include "karvolin/literal.h"
#include "karvolin/modifierexpression.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/source.h"
#include "karvolin/statement.h"
#include "karvolin/variable.h"

namespace Karvolin::Internal {

std::string JitException::message(int code)
{
    switch (code) {
    case 1: return "Uhm, success?";
    case 0: return "Overflow during checked arithmetic operation";
    case -1: return "Arithmetic exception (dividing the minimum integer by -1)";
    case -2: return "Division by zero";
    case -3: return "Error during function compilation";
    case -4: return "Out of memory";
    case -5: return "Null pointer dereferenced";
    case -6: return "Null function pointer called";
    case -7: return "Nested function called from non-nested context";
    case -8: return "Array index out of bounds";
    case -9: return "Undefined label";
    default: return "Unknown exception " + std::to_string(code);
    }
}

namespace {

namespace x86 = asmjit::x86;
using asmjit::Imm;
using asmjit::Label;
using asmjit::Operand;

// All native code of the process lives in one runtime. Its allocator is
// thread-safe, and it is made before the first template, so it outlives
// every template, static ones included.
asmjit::JitRuntime& runtime()
{
    static asmjit::JitRuntime instance;
    return instance;
}

namespace Memory = Quillmere::Toolbox::Memory;
using Quillmere::Toolbox::Budget;

// The runtime maps the memory of the native code itself, beside the heap:
// each function counts its place there (its bytes, in the allocator's
// granules) to the account it was compiled for, and what the runtime has
// mapped beyond the functions in it counts to the process. Any thread.
std::atomic<int64_t> spareCharged{0};

void chargeSpare()
{
    asmjit::JitAllocator::Statistics const figures = runtime().allocator()->statistics();
    int64_t const spare = static_cast<int64_t>(figures.reservedSize() - figures.usedSize());
    Memory::charge(Memory::process, spare - spareCharged.exchange(spare));
}

int64_t placeOf(size_t codeBytes)
{
    size_t const granule = std::max<size_t>(runtime().allocator()->granularity(), 1);
    return static_cast<int64_t>((codeBytes + granule - 1) / granule * granule);
}

// What the code generator's finalize() takes for each node of the function
// (an instruction, a call, a label): its register allocation and assembly,
// one call that cannot stop halfway and holds what it takes until the build
// ends. Measured over long templates of every kind of operation (values,
// modifiers, branches, loops, arithmetic, expressions 300 levels deep):
// 270 to 440 bytes a node; priced with a margin.
constexpr uint64_t finalizeBytesPerNode = 512;

// The builtin-exception code that stands for a code generator error.
int jitCode(asmjit::Error error)
{
    switch (error) {
    case asmjit::kErrorOutOfMemory:
    case asmjit::kErrorTooManyVirtRegs:
        return JitException::outOfMemory;
    case asmjit::kErrorInvalidLabel:
    case asmjit::kErrorExpressionLabelNotBound:
        return JitException::undefinedLabel;
    default:
        return JitException::compilationFailed;
    }
}

void check(asmjit::Error error)
{
    if (error != asmjit::kErrorOk) throw JitException(jitCode(error));
}

// Turns every failure of the code generator into a JitException, which
// unwinds out of the Bytecode constructor (the generator cleans up before
// it calls this).
class Thrower : public asmjit::ErrorHandler {
public:
    void handleError(asmjit::Error error, char const*, asmjit::BaseEmitter*) override
    {
        throw JitException(jitCode(error));
    }
};

// The native signature of a callback, made once from its prototype.
template <class Result, class... Arguments>
asmjit::FuncSignature const& signature(Result (*)(Arguments...) noexcept)
{
    static asmjit::FuncSignatureT<Result, Arguments...> const instance(asmjit::CallConvId::kHost);
    return instance;
}

// A label that ends the run with a failure text. Only labels that some
// code jumps to are placed.
struct ErrorLabel {
    char const* message;
    // How the failure is recorded.
    void (*record)(void*, char const*) noexcept;
    Label label{};
    bool used = false;
};

enum class Comparison { Equal, NotEqual, Greater, GreaterEqual, Lesser, LesserEqual };

} // namespace

struct Bytecode::Build {
    explicit Build(Bytecode* owner) : owner(owner)
    {
        check(code.init(runtime().environment()));
        code.setErrorHandler(&thrower);
        check(code.attach(&compiler));
    }

    Bytecode* owner;
    Thrower thrower;
    asmjit::CodeHolder code;
    x86::Compiler compiler;
    // The function's parameter: the run's handler.
    x86::Gp handler;
    // One register per argument position carries the constants of a call,
    // loaded just before it: it lives only up to the call, so the allocator
    // puts it straight into its argument register. (Registers of the pool
    // had values of all kinds over the function and were often spilled and
    // moved around instead.)
    static constexpr size_t maxArguments = 4;
    std::array<x86::Gp, maxArguments> constants;
    // The value stack: a string is its pointer, then its length. Constants
    // are immediates, results are registers.
    std::vector<Operand> stack;
    // Registers whose values are dead and that later code may reuse, so that
    // the register allocator sees few registers however long the template.
    std::vector<x86::Gp> freeGp;
    std::vector<x86::Xmm> freeXmm;
    ErrorLabel division{"Division by zero", karvolin_mark_failed};
    // Compiling the pattern may have ended the run already (on the request's
    // budget): that failure stays.
    ErrorLabel expression{"Invalid regular expression", karvolin_regex_refused};

    // Each value pushed and each call emitted is a tick of the request's
    // budget, which looks every few hundred: the code generator's nodes
    // (some 1 KB a call) are held until the build ends, and a long
    // template's compile stops at its budget as any build does.
    void push(Operand const& operand)
    {
        Budget::tick();
        stack.push_back(operand);
    }

    Operand pop()
    {
        if (stack.empty()) throw RunTimeError("Internal stack is empty");
        Operand top = stack.back();
        stack.pop_back();
        return top;
    }

    x86::Gp gp()
    {
        if (freeGp.empty()) return compiler.newIntPtr();
        x86::Gp reg = freeGp.back();
        freeGp.pop_back();
        return reg;
    }

    x86::Xmm xmm()
    {
        if (freeXmm.empty()) return compiler.newXmmSd();
        x86::Xmm reg = freeXmm.back();
        freeXmm.pop_back();
        return reg;
    }

    // Gives a register whose value is no longer needed back for reuse;
    // immediates need nothing.
    void release(Operand const& operand)
    {
        if (!operand.isReg()) return;
        if (operand.as<asmjit::BaseReg>().isGp()) {
            x86::Gp const reg = operand.as<x86::Gp>();
            if (reg.id() != handler.id()) freeGp.push_back(reg);
        } else {
            freeXmm.push_back(operand.as<x86::Xmm>());
        }
    }

    template <class... Operands>
    void release(Operand const& first, Operands const&... rest)
    {
        release(first);
        (release(rest), ...);
    }

    // An operand as an integer register: immediates are loaded, doubles
    // truncated toward zero.
    x86::Gp integer(Operand const& operand)
    {
        if (operand.isImm()) {
            x86::Gp reg = gp();
            compiler.mov(reg, operand.as<Imm>());
            return reg;
        }
        if (operand.as<asmjit::BaseReg>().isGp()) return operand.as<x86::Gp>();
        x86::Gp reg = gp();
        compiler.cvttsd2si(reg, operand.as<x86::Xmm>());
        release(operand);
        return reg;
    }

    // An operand as a double register: integers are converted.
    x86::Xmm floating(Operand const& operand)
    {
        if (operand.isReg() && !operand.as<asmjit::BaseReg>().isGp()) return operand.as<x86::Xmm>();
        x86::Gp const source = integer(operand);
        x86::Xmm reg = xmm();
        compiler.xorpd(reg, reg);
        compiler.cvtsi2sd(reg, source);
        release(source);
        return reg;
    }

    // Evaluates an expression in one form and pops its result.
    x86::Gp integerExpression(Expression const* expression)
    {
        expression->toInteger(owner);
        return integer(pop());
    }

    x86::Gp booleanExpression(Expression const* expression)
    {
        expression->toBoolean(owner);
        return integer(pop());
    }

    x86::Xmm doubleExpression(Expression const* expression)
    {
        expression->toDouble(owner);
        return floating(pop());
    }

    Operand pointerExpression(Expression const* expression)
    {
        expression->toPointer(owner);
        return pop();
    }

    Operand pointer(Variable const* variable)
    {
        variable->pointer(owner);
        return pop();
    }

    // A string: its pointer, then its length.
    std::pair<Operand, Operand> stringExpression(Expression const* expression)
    {
        expression->toString(owner);
        Operand const size = pop();
        Operand const data = pop();
        return {data, size};
    }

    // A text of the syntax tree as a constant string.
    static std::pair<Operand, Operand> constant(std::string const& text)
    {
        return {Imm(reinterpret_cast<std::intptr_t>(text.c_str())), Imm(static_cast<std::uint64_t>(text.size()))};
    }

    // Emits a call of a callback with the handler and the arguments; returns
    // the register holding the result (none for void). An int result is
    // widened to 64 bits.
    template <class Result, class... Arguments>
    Operand call(Result (*callback)(void*, Arguments...) noexcept, std::initializer_list<Operand> arguments)
    {
        // Constants go through the registers of their argument position:
        // passed as immediates, the call would make the allocator create a
        // new register for each one, and its work grows with the number of
        // registers.
        constexpr size_t arity = sizeof...(Arguments);
        static_assert(arity <= maxArguments);
        if (arguments.size() != arity) throw std::logic_error("callback called with the wrong number of arguments");
        Budget::tick();
        std::array<asmjit::BaseReg, arity + 1> registers;
        size_t count = 0;
        for (Operand const& argument : arguments) {
            if (argument.isImm()) {
                x86::Gp& constant = constants[count];
                if (!constant.isValid()) constant = compiler.newIntPtr();
                compiler.mov(constant, argument.as<Imm>());
                registers[count++] = constant;
            } else {
                registers[count++] = argument.as<asmjit::BaseReg>();
            }
        }
        asmjit::InvokeNode* invoke = nullptr;
        compiler.invoke(&invoke, Imm(reinterpret_cast<std::intptr_t>(callback)), signature(callback));
        invoke->setArg(0, handler);
        for (size_t index = 0; index < count; ++index) invoke->setArg(index + 1, registers[index]);
        if constexpr (std::is_void_v<Result>) {
            return Operand();
        } else if constexpr (std::is_floating_point_v<Result>) {
            x86::Xmm result = xmm();
            invoke->setRet(0, result);
            return result;
        } else if constexpr (sizeof(Result) < 8) {
            x86::Gp result = gp();
            invoke->setRet(0, result.r32());
            compiler.movsxd(result, result.r32());
            return result;
        } else {
            x86::Gp result = gp();
            invoke->setRet(0, result);
            return result;
        }
    }

    // Jumps to an error label when the condition holds.
    void fail(asmjit::x86::CondCode condition, ErrorLabel& error)
    {
        if (!error.used) {
            error.label = compiler.newLabel();
            error.used = true;
        }
        compiler.j(condition, error.label);
    }

    // A 0 or 1 register from the flags.
    x86::Gp flag(x86::CondCode condition, x86::Gp const& result)
    {
        compiler.set(condition, result.r8());
        return result;
    }

    // Compares two integer registers (signed) into a 0 or 1 register.
    x86::Gp compareIntegers(x86::Gp const& left, x86::Gp const& right, Comparison comparison)
    {
        static constexpr x86::CondCode conditions[] = {x86::CondCode::kE, x86::CondCode::kNE, x86::CondCode::kG,
                                                       x86::CondCode::kGE, x86::CondCode::kL, x86::CondCode::kLE};
        x86::Gp result = gp();
        compiler.xor_(result.r32(), result.r32());
        compiler.cmp(left, right);
        release(left, right);
        return flag(conditions[static_cast<int>(comparison)], result);
    }

    // Compares two doubles into a 0 or 1 register; any comparison with a NaN
    // is false, except "not equal", which is true.
    x86::Gp compareDoubles(x86::Xmm const& left, x86::Xmm const& right, Comparison comparison)
    {
        x86::Gp result = gp();
        compiler.xor_(result.r32(), result.r32());
        switch (comparison) {
        case Comparison::Equal:
        case Comparison::NotEqual: {
            bool const equal = comparison == Comparison::Equal;
            x86::Gp ordered = gp();
            compiler.xor_(ordered.r32(), ordered.r32());
            compiler.ucomisd(left, right);
            compiler.set(equal ? x86::CondCode::kE : x86::CondCode::kNE, result.r8());
            compiler.set(equal ? x86::CondCode::kNP : x86::CondCode::kP, ordered.r8());
            if (equal) compiler.and_(result.r32(), ordered.r32());
            else compiler.or_(result.r32(), ordered.r32());
            release(ordered);
            break;
        }
        case Comparison::Greater:
            compiler.ucomisd(left, right);
            flag(x86::CondCode::kA, result);
            break;
        case Comparison::GreaterEqual:
            compiler.ucomisd(left, right);
            flag(x86::CondCode::kAE, result);
            break;
        case Comparison::Lesser:
            compiler.ucomisd(right, left);
            flag(x86::CondCode::kA, result);
            break;
        case Comparison::LesserEqual:
            compiler.ucomisd(right, left);
            flag(x86::CondCode::kAE, result);
            break;
        }
        release(left, right);
        return result;
    }

    // == and != by the operand types: doubles, else integers, else
    // booleans, else the two texts byte by byte.
    void equality(Expression const* left, Expression const* right, bool equal)
    {
        Comparison const comparison = equal ? Comparison::Equal : Comparison::NotEqual;
        ExpressionType const a = left->type();
        ExpressionType const b = right->type();
        if (a == ExpressionType::Double || b == ExpressionType::Double) {
            x86::Xmm const x = doubleExpression(left);
            x86::Xmm const y = doubleExpression(right);
            push(compareDoubles(x, y, comparison));
        } else if (a == ExpressionType::Integer || b == ExpressionType::Integer) {
            x86::Gp const x = integerExpression(left);
            x86::Gp const y = integerExpression(right);
            push(compareIntegers(x, y, comparison));
        } else if (a == ExpressionType::Boolean || b == ExpressionType::Boolean) {
            x86::Gp const x = booleanExpression(left);
            x86::Gp const y = booleanExpression(right);
            push(compareIntegers(x, y, comparison));
        } else {
            auto const [x, xsize] = stringExpression(left);
            auto const [y, ysize] = stringExpression(right);
            x86::Gp const order = integer(call(karvolin_strcmp, {x, xsize, y, ysize}));
            release(x, xsize, y, ysize);
            x86::Gp result = gp();
            compiler.xor_(result.r32(), result.r32());
            compiler.test(order, order);
            release(order);
            push(flag(equal ? x86::CondCode::kE : x86::CondCode::kNE, result));
        }
    }

    // <, <=, >, >=: a double or value operand is read as a double, any other
    // as an integer; a mixed pair compares as doubles.
    void ordering(Expression const* left, Expression const* right, Comparison comparison)
    {
        auto const evaluate = [this](Expression const* operand) -> Operand {
            ExpressionType const type = operand->type();
            if (type == ExpressionType::Double || type == ExpressionType::Value) return doubleExpression(operand);
            return integerExpression(operand);
        };
        Operand const x = evaluate(left);
        Operand const y = evaluate(right);
        bool const integers = x.as<asmjit::BaseReg>().isGp() && y.as<asmjit::BaseReg>().isGp();
        if (integers) push(compareIntegers(x.as<x86::Gp>(), y.as<x86::Gp>(), comparison));
        else push(compareDoubles(floating(x), floating(y), comparison));
    }

    // The integer quotient or remainder; a zero divisor, and the smallest
    // integer divided by -1 (which the processor traps on), end the run.
    void divide(x86::Gp const& dividend, x86::Gp const& divisor)
    {
        Label const defined = compiler.newLabel();
        compiler.cmp(divisor, -1);
        compiler.jne(defined);
        x86::Gp smallest = gp();
        compiler.mov(smallest, Imm(std::numeric_limits<std::int64_t>::min()));
        compiler.cmp(dividend, smallest);
        release(smallest);
        fail(x86::CondCode::kE, division);
        compiler.bind(defined);
    }
};

Bytecode::Bytecode(Source const& source)
{
    size_t const size = source.size();
    char const* const data = source.data();
    _sourceBytes = size;
    _tree.parse(data, size, source.version());
    // Compiling costs more than running: the code of every template a
    // request compiles counts against its budget, before it is compiled.
    Budget::charge(Quillmere::Toolbox::Limit::operations, _tree.operations());

    _build = std::make_unique<Build>(this);
    Build& build = *_build;
    x86::Compiler& cc = build.compiler;
    asmjit::FuncNode* function = cc.addFunc(asmjit::FuncSignatureT<void, void*>(asmjit::CallConvId::kHost));
    // The register allocator of the asmjit we build with may move a live
    // value into a callee-saved register around cqo/idiv without marking it
    // as used, so the prologue would not save it and the caller finds its
    // frame pointer (or another of its registers) destroyed. RBP is kept out
    // of allocation, and every callee-saved register of the System V ABI is
    // saved and restored whatever the allocator reports; a handful of pushes
    // per run costs nothing against the callbacks. No vector register is
    // callee-saved in this ABI.
    function->frame().setPreservedFP();
    function->frame().addDirtyRegs(x86::rbx, x86::r12, x86::r13, x86::r14, x86::r15);
    build.handler = cc.newIntPtr();
    function->setArg(0, build.handler);

    if (Statements const* statements = _tree.statements()) statements->generate(this);
    cc.ret();

    for (ErrorLabel* error : {&build.division, &build.expression}) {
        if (!error->used) continue;
        cc.bind(error->label);
        build.call(error->record, {Imm(reinterpret_cast<std::intptr_t>(error->message))});
        cc.ret();
    }

    cc.endFunc();
    // What finalize() and then the code mapped will take is claimed before
    // each is made, so that a compile that would not fit stops before it
    // takes the memory.
    if (Budget* const budget = Budget::current()) {
        uint64_t nodes = 0;
        for (asmjit::BaseNode const* node = cc.firstNode(); node != nullptr; node = node->next()) ++nodes;
        budget->make(nodes * finalizeBytesPerNode);
    }
    cc.finalize();
    Budget::making(static_cast<uint64_t>(placeOf(build.code.codeSize())));
    check(runtime().add(&_function, &build.code));
    _codeBytes = build.code.codeSize();
    _codeAccount = Memory::current();
    _codeCharged = placeOf(_codeBytes);
    Memory::charge(_codeAccount, _codeCharged);
    chargeSpare();
    _build.reset();
}

size_t Bytecode::footprint() const
{
    // Measured with the allocator's own statistics over document texts from
    // a few bytes to a few kilobytes, and rounded up: what every template
    // allocates (the first block of the parameter lists' deque among it),
    // what one operation's nodes and parameters take, and a compiled
    // pattern.
    constexpr size_t fixedBytes = 1024;
    constexpr size_t operationBytes = 80;
    constexpr size_t patternBytes = 2048;
    return sizeof *this + fixedBytes + _sourceBytes + _codeBytes + _tree.operations() * operationBytes +
           _patterns.size() * patternBytes;
}

Bytecode::~Bytecode()
{
    if (_function == nullptr) return;
    runtime().release(_function);
    Memory::charge(_codeAccount, -_codeCharged);
    chargeSpare();
}

void Bytecode::process(Handler& handler)
{
    _function(&handler);
}

std::string Bytecode::compile()
{
    return CCode(_tree).text();
}

void Bytecode::raw(std::string const& text)
{
    auto const [data, size] = Build::constant(text);
    _build->call(karvolin_write, {data, size});
    _literalBytes += text.size();
}

void Bytecode::output(Variable const* variable)
{
    Build& build = *_build;
    Operand const value = build.pointer(variable);
    build.call(karvolin_output, {value, Imm(1)});
    build.release(value);
}

void Bytecode::output(Filter const* filter)
{
    Build& build = *_build;
    modifiers(filter->modifiers(), filter->variable());
    Operand const value = build.pop();
    int const escape = filter->modifiers()->contains("raw") ? 0 : 1;
    build.call(karvolin_output, {value, Imm(escape)});
    build.release(value);
}

void Bytecode::write(Expression const* expression)
{
    Build& build = *_build;
    switch (expression->type()) {
    case ExpressionType::Integer: {
        x86::Gp const number = build.integerExpression(expression);
        build.call(karvolin_output_integer, {number});
        build.release(number);
        break;
    }
    case ExpressionType::Boolean: {
        x86::Gp const flag = build.booleanExpression(expression);
        build.call(karvolin_output_boolean, {flag});
        build.release(flag);
        break;
    }
    case ExpressionType::Double: {
        x86::Xmm const number = build.doubleExpression(expression);
        build.call(karvolin_output_double, {number});
        build.release(number);
        break;
    }
    case ExpressionType::Value: {
        Operand const value = build.pointerExpression(expression);
        build.call(karvolin_output, {value, Imm(1)});
        build.release(value);
        break;
    }
    default: {
        auto const [data, size] = build.stringExpression(expression);
        build.call(karvolin_write, {data, size});
        build.release(data, size);
        break;
    }
    }
}

void Bytecode::condition(Expression const* expression, Statements const* statements, Statements const* elseStatements)
{
    Build& build = *_build;
    x86::Compiler& cc = build.compiler;
    x86::Gp const test = build.booleanExpression(expression);
    Label const end = cc.newLabel();
    cc.test(test, test);
    build.release(test);
    if (elseStatements != nullptr) {
        Label const otherwise = cc.newLabel();
        cc.jz(otherwise);
        if (statements != nullptr) statements->generate(this);
        cc.jmp(end);
        cc.bind(otherwise);
        elseStatements->generate(this);
    } else {
        cc.jz(end);
        if (statements != nullptr) statements->generate(this);
    }
    cc.bind(end);
}

void Bytecode::varPointer(Variable const* parent, std::string const& name)
{
    Build& build = *_build;
    Operand const value = build.pointer(parent);
    auto const [data, size] = Build::constant(name);
    Operand const member = build.call(karvolin_member, {value, data, size});
    build.release(value);
    build.push(member);
}

void Bytecode::varPointer(Variable const* parent, Expression const* key)
{
    Build& build = *_build;
    Operand member;
    switch (key->type()) {
    case ExpressionType::Integer: {
        x86::Gp const index = build.integerExpression(key);
        Operand const value = build.pointer(parent);
        member = build.call(karvolin_member_at, {value, index});
        build.release(index, value);
        break;
    }
    case ExpressionType::Value: {
        Operand const index = build.pointerExpression(key);
        Operand const value = build.pointer(parent);
        member = build.call(karvolin_member_at_value, {value, index});
        build.release(index, value);
        break;
    }
    default: {
        auto const [data, size] = build.stringExpression(key);
        Operand const value = build.pointer(parent);
        member = build.call(karvolin_member, {value, data, size});
        build.release(data, size, value);
        break;
    }
    }
    build.push(member);
}

void Bytecode::varPointer(std::string const& name)
{
    Build& build = *_build;
    auto const [data, size] = Build::constant(name);
    build.push(build.call(karvolin_variable, {data, size}));
}

void Bytecode::stringValue(std::string const& value)
{
    auto const [data, size] = Build::constant(value);
    _build->push(data);
    _build->push(size);
}

void Bytecode::integerValue(std::int64_t value)
{
    _build->push(Imm(value));
}

void Bytecode::doubleValue(double value)
{
    Build& build = *_build;
    x86::Xmm const reg = build.xmm();
    build.compiler.movsd(reg, build.compiler.newDoubleConst(asmjit::ConstPoolScope::kLocal, value));
    build.push(reg);
}

void Bytecode::stringVariable(Variable const* variable)
{
    Build& build = *_build;
    Operand const value = build.pointer(variable);
    Operand const data = build.call(karvolin_to_string, {value});
    Operand const size = build.call(karvolin_size, {value});
    build.release(value);
    build.push(data);
    build.push(size);
}

void Bytecode::integerVariable(Variable const* variable)
{
    Build& build = *_build;
    Operand const value = build.pointer(variable);
    Operand const number = build.call(karvolin_to_integer, {value});
    build.release(value);
    build.push(number);
}

void Bytecode::booleanVariable(Variable const* variable)
{
    Build& build = *_build;
    Operand const value = build.pointer(variable);
    Operand const flag = build.call(karvolin_to_boolean, {value});
    build.release(value);
    build.push(flag);
}

void Bytecode::doubleVariable(Variable const* variable)
{
    Build& build = *_build;
    Operand const value = build.pointer(variable);
    Operand const number = build.call(karvolin_to_double, {value});
    build.release(value);
    build.push(number);
}

void Bytecode::variable(Variable const* variable)
{
    stringVariable(variable);
}

void Bytecode::pointerString(Expression const* expression)
{
    Build& build = *_build;
    auto const [data, size] = build.stringExpression(expression);
    Operand const value = build.call(karvolin_transfer_string, {data, size});
    build.release(data, size);
    build.push(value);
}

void Bytecode::pointerInteger(Expression const* expression)
{
    Build& build = *_build;
    x86::Gp const number = build.integerExpression(expression);
    Operand const value = build.call(karvolin_transfer_integer, {number});
    build.release(number);
    build.push(value);
}

void Bytecode::pointerDouble(Expression const* expression)
{
    Build& build = *_build;
    x86::Xmm const number = build.doubleExpression(expression);
    Operand const value = build.call(karvolin_transfer_double, {number});
    build.release(number);
    build.push(value);
}

void Bytecode::pointerBoolean(Expression const* expression)
{
    Build& build = *_build;
    x86::Gp const flag = build.booleanExpression(expression);
    Operand const value = build.call(karvolin_transfer_boolean, {flag});
    build.release(flag);
    build.push(value);
}

void Bytecode::negateBoolean(Expression const* expression)
{
    Build& build = *_build;
    x86::Gp const operand = build.booleanExpression(expression);
    x86::Gp const result = build.gp();
    build.compiler.xor_(result.r32(), result.r32());
    build.compiler.test(operand, operand);
    build.release(operand);
    build.push(build.flag(x86::CondCode::kE, result));
}

void Bytecode::integerPlus(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Gp const x = build.integerExpression(left);
    x86::Gp const y = build.integerExpression(right);
    build.compiler.add(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::doublePlus(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Xmm const x = build.doubleExpression(left);
    x86::Xmm const y = build.doubleExpression(right);
    build.compiler.addsd(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::pointerPlus(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    Operand const x = build.pointerExpression(left);
    Operand const y = build.pointerExpression(right);
    Operand const result = build.call(karvolin_plus, {x, y});
    build.release(x, y);
    build.push(result);
}

void Bytecode::integerMinus(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Gp const x = build.integerExpression(left);
    x86::Gp const y = build.integerExpression(right);
    build.compiler.sub(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::doubleMinus(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Xmm const x = build.doubleExpression(left);
    x86::Xmm const y = build.doubleExpression(right);
    build.compiler.subsd(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::pointerMinus(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    Operand const x = build.pointerExpression(left);
    Operand const y = build.pointerExpression(right);
    Operand const result = build.call(karvolin_minus, {x, y});
    build.release(x, y);
    build.push(result);
}

void Bytecode::integerMultiply(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Gp const x = build.integerExpression(left);
    x86::Gp const y = build.integerExpression(right);
    build.compiler.imul(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::doubleMultiply(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Xmm const x = build.doubleExpression(left);
    x86::Xmm const y = build.doubleExpression(right);
    build.compiler.mulsd(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::pointerMultiply(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    Operand const x = build.pointerExpression(left);
    Operand const y = build.pointerExpression(right);
    Operand const result = build.call(karvolin_multiply, {x, y});
    build.release(x, y);
    build.push(result);
}

void Bytecode::integerDivide(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Compiler& cc = build.compiler;
    // The divisor is tested before the dividend is evaluated.
    x86::Gp const y = build.integerExpression(right);
    cc.test(y, y);
    build.fail(x86::CondCode::kZ, build.division);
    x86::Gp const x = build.integerExpression(left);
    build.divide(x, y);
    x86::Gp const remainder = build.gp();
    cc.cqo(remainder, x);
    cc.idiv(remainder, x, y);
    build.release(remainder, y);
    build.push(x);
}

void Bytecode::doubleDivide(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Compiler& cc = build.compiler;
    x86::Xmm const y = build.doubleExpression(right);
    x86::Xmm const zero = build.xmm();
    Label const nonzero = cc.newLabel();
    cc.xorpd(zero, zero);
    cc.ucomisd(y, zero);
    build.release(zero);
    // A NaN divisor is no zero.
    cc.jp(nonzero);
    build.fail(x86::CondCode::kE, build.division);
    cc.bind(nonzero);
    x86::Xmm const x = build.doubleExpression(left);
    cc.divsd(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::pointerDivide(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    Operand const x = build.pointerExpression(left);
    Operand const y = build.pointerExpression(right);
    x86::Gp const result = build.integer(build.call(karvolin_divide, {x, y}));
    build.release(x, y);
    build.compiler.test(result, result);
    build.fail(x86::CondCode::kZ, build.division);
    build.push(result);
}

void Bytecode::integerModulo(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Compiler& cc = build.compiler;
    x86::Gp const x = build.integerExpression(left);
    x86::Gp const y = build.integerExpression(right);
    cc.test(y, y);
    build.fail(x86::CondCode::kZ, build.division);
    build.divide(x, y);
    x86::Gp const remainder = build.gp();
    cc.cqo(remainder, x);
    cc.idiv(remainder, x, y);
    build.release(x, y);
    build.push(remainder);
}

void Bytecode::pointerModulo(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    integerModulo(left, right);
    x86::Gp const remainder = build.integer(build.pop());
    Operand const value = build.call(karvolin_transfer_integer, {remainder});
    build.release(remainder);
    build.push(value);
}

void Bytecode::equals(Expression const* left, Expression const* right)
{
    _build->equality(left, right, true);
}

void Bytecode::notEquals(Expression const* left, Expression const* right)
{
    _build->equality(left, right, false);
}

void Bytecode::greater(Expression const* left, Expression const* right)
{
    _build->ordering(left, right, Comparison::Greater);
}

void Bytecode::greaterEquals(Expression const* left, Expression const* right)
{
    _build->ordering(left, right, Comparison::GreaterEqual);
}

void Bytecode::lesser(Expression const* left, Expression const* right)
{
    _build->ordering(left, right, Comparison::Lesser);
}

void Bytecode::lesserEquals(Expression const* left, Expression const* right)
{
    _build->ordering(left, right, Comparison::LesserEqual);
}

void Bytecode::regex(Expression const* subject, Expression const* pattern)
{
    Build& build = *_build;
    x86::Compiler& cc = build.compiler;
    x86::Gp match;
    BoundedRegex const* fixed = nullptr;
    // A literal pattern is compiled once, here; the compiled code only reads
    // it, which any number of runs may do at once. One that does not compile
    // is left to the run, which fails on it as it would on a computed one.
    if (auto const* literal = dynamic_cast<LiteralString const*>(pattern)) {
        try {
            _patterns.push_back(std::make_unique<BoundedRegex const>(literal->text()));
            fixed = _patterns.back().get();
        } catch (Budget::Exceeded const&) {
            throw;
        } catch (std::runtime_error const&) {
        }
    }
    if (fixed != nullptr) {
        auto const [sdata, ssize] = build.stringExpression(subject);
        match = build.integer(build.call(karvolin_regex_match, {Imm(reinterpret_cast<std::intptr_t>(fixed)), sdata, ssize}));
        build.release(sdata, ssize);
    } else {
        // Pattern and subject are both evaluated before the pattern is
        // compiled: either may end the run, and nothing compiled may be left
        // behind when one does. From the compiling to the release no path
        // leaves the code.
        auto const [pdata, psize] = build.stringExpression(pattern);
        auto const [sdata, ssize] = build.stringExpression(subject);
        x86::Gp const compiled = build.integer(build.call(karvolin_regex_compile, {pdata, psize}));
        build.release(pdata, psize);
        cc.test(compiled, compiled);
        build.fail(x86::CondCode::kZ, build.expression);
        match = build.integer(build.call(karvolin_regex_match, {compiled, sdata, ssize}));
        build.release(sdata, ssize);
        build.call(karvolin_regex_release, {compiled});
        build.release(compiled);
    }
    x86::Gp const result = build.gp();
    cc.xor_(result.r32(), result.r32());
    cc.test(match, match);
    build.release(match);
    build.push(build.flag(x86::CondCode::kNE, result));
}

void Bytecode::booleanAnd(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Gp const x = build.booleanExpression(left);
    x86::Gp const y = build.booleanExpression(right);
    build.compiler.and_(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::booleanOr(Expression const* left, Expression const* right)
{
    Build& build = *_build;
    x86::Gp const x = build.booleanExpression(left);
    x86::Gp const y = build.booleanExpression(right);
    build.compiler.or_(x, y);
    build.release(y);
    build.push(x);
}

void Bytecode::modifiers(Modifiers const* modifiers, Variable const* variable)
{
    Build& build = *_build;
    Operand value = build.pointer(variable);
    for (auto const& modifier : modifiers->modifiers()) {
        auto const [data, size] = Build::constant(modifier->name());
        Operand const function = build.call(karvolin_modifier, {data, size});
        Operand list = Imm(0);
        if (Parameters const* parameters = modifier->parameters()) {
            this->parameters(parameters);
            list = build.pop();
        }
        Operand const result = build.call(karvolin_modify_variable, {value, function, list});
        build.release(value, function, list);
        value = result;
    }
    build.push(value);
}

void Bytecode::modifiersString(Modifiers const* modifiers, Variable const* variable)
{
    Build& build = *_build;
    this->modifiers(modifiers, variable);
    Operand const value = build.pop();
    Operand const data = build.call(karvolin_to_string, {value});
    Operand const size = build.call(karvolin_size, {value});
    build.release(value);
    build.push(data);
    build.push(size);
}

void Bytecode::modifiersBoolean(Modifiers const* modifiers, Variable const* variable)
{
    Build& build = *_build;
    this->modifiers(modifiers, variable);
    Operand const value = build.pop();
    Operand const flag = build.call(karvolin_to_boolean, {value});
    build.release(value);
    build.push(flag);
}

void Bytecode::modifiersDouble(Modifiers const* modifiers, Variable const* variable)
{
    Build& build = *_build;
    this->modifiers(modifiers, variable);
    Operand const value = build.pop();
    Operand const number = build.call(karvolin_to_double, {value});
    build.release(value);
    build.push(number);
}

namespace {

// The value a literal parameter of this type adds to its list when the run
// evaluates it (the literal converts to its own type unchanged), or nothing
// for a parameter whose kind the run must evaluate.
std::optional<VariantValue> constantParameter(Literal const* parameter)
{
    switch (parameter->type()) {
    case ExpressionType::Integer:
        if (auto const* integer = dynamic_cast<LiteralInteger const*>(parameter)) {
            return VariantValue(static_cast<long>(integer->value()));
        }
        break;
    case ExpressionType::String:
        if (auto const* text = dynamic_cast<LiteralString const*>(parameter)) {
            return VariantValue(std::string(text->text()));
        }
        break;
    case ExpressionType::Boolean:
        if (auto const* flag = dynamic_cast<LiteralBoolean const*>(parameter)) return VariantValue(flag->value());
        break;
    case ExpressionType::Double:
        if (auto const* number = dynamic_cast<LiteralDouble const*>(parameter)) return VariantValue(number->value());
        break;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

void Bytecode::parameters(Parameters const* parameters)
{
    Build& build = *_build;
    // Literal parameters give the same list in every run: it is made here
    // once, and the code passes its address.
    std::vector<VariantValue> constants;
    constants.reserve(parameters->size());
    for (auto const& parameter : parameters->parameters()) {
        std::optional<VariantValue> value = constantParameter(parameter.get());
        if (!value) break;
        constants.push_back(std::move(*value));
    }
    if (constants.size() == parameters->size()) {
        std::vector<VariantValue> const& list = _parameterLists.emplace_back(std::move(constants));
        build.push(Imm(reinterpret_cast<std::intptr_t>(&list)));
        return;
    }
    auto const count = static_cast<std::uint64_t>(parameters->size());
    Operand const list = build.call(karvolin_create_params, {Imm(count)});
    for (auto const& parameter : parameters->parameters()) {
        switch (parameter->type()) {
        case ExpressionType::Integer: {
            x86::Gp const number = build.integerExpression(parameter.get());
            build.release(build.call(karvolin_params_append_integer, {list, number}), number);
            break;
        }
        case ExpressionType::String: {
            auto const [data, size] = build.stringExpression(parameter.get());
            build.release(build.call(karvolin_params_append_string, {list, data, size}), data, size);
            break;
        }
        case ExpressionType::Boolean: {
            x86::Gp const flag = build.booleanExpression(parameter.get());
            build.release(build.call(karvolin_params_append_boolean, {list, flag}), flag);
            break;
        }
        case ExpressionType::Double: {
            x86::Xmm const number = build.doubleExpression(parameter.get());
            build.release(build.call(karvolin_params_append_double, {list, number}), number);
            break;
        }
        default:
            throw CompileError("Unknown typed values are currently unsupported");
        }
    }
    build.push(list);
}

void Bytecode::foreach(Variable const* source, std::string const& key, std::string const& value,
                       Statements const* statements, Statements const* elseStatements)
{
    Build& build = *_build;
    x86::Compiler& cc = build.compiler;
    Operand const container = build.pointer(source);
    Operand const iterator = build.call(karvolin_create_iterator, {container});
    build.release(container);
    Label const loop = cc.newLabel();
    Label const end = cc.newLabel();
    if (elseStatements != nullptr) {
        x86::Gp const valid = build.integer(build.call(karvolin_valid_iterator, {iterator}));
        cc.test(valid, valid);
        build.release(valid);
        cc.jnz(loop);
        elseStatements->generate(this);
        cc.jmp(end);
    }
    cc.bind(loop);
    x86::Gp const valid = build.integer(build.call(karvolin_valid_iterator, {iterator}));
    cc.test(valid, valid);
    build.release(valid);
    cc.jz(end);
    if (!key.empty()) {
        auto const [data, size] = Build::constant(key);
        Operand const current = build.call(karvolin_iterator_key, {iterator});
        build.call(karvolin_assign, {data, size, current});
        build.release(current);
    }
    if (!value.empty()) {
        auto const [data, size] = Build::constant(value);
        Operand const current = build.call(karvolin_iterator_value, {iterator});
        build.call(karvolin_assign, {data, size, current});
        build.release(current);
    }
    if (statements != nullptr) statements->generate(this);
    build.call(karvolin_iterator_next, {iterator});
    cc.jmp(loop);
    cc.bind(end);
    // The iterator stays in its register for the whole loop.
    build.release(iterator);
}

void Bytecode::assign(std::string const& name, Expression const* expression)
{
    Build& build = *_build;
    auto const [data, size] = Build::constant(name);
    switch (expression->type()) {
    case ExpressionType::Integer: {
        x86::Gp const number = build.integerExpression(expression);
        build.call(karvolin_assign_integer, {data, size, number});
        build.release(number);
        break;
    }
    case ExpressionType::String: {
        auto const [text, length] = build.stringExpression(expression);
        build.call(karvolin_assign_string, {data, size, text, length});
        build.release(text, length);
        break;
    }
    case ExpressionType::Boolean: {
        x86::Gp const flag = build.booleanExpression(expression);
        build.call(karvolin_assign_boolean, {data, size, flag});
        build.release(flag);
        break;
    }
    case ExpressionType::Double: {
        x86::Xmm const number = build.doubleExpression(expression);
        build.call(karvolin_assign_double, {data, size, number});
        build.release(number);
        break;
    }
    case ExpressionType::Value: {
        Operand const value = build.pointerExpression(expression);
        build.call(karvolin_assign, {data, size, value});
        build.release(value);
        break;
    }
    }
}

} // namespace Karvolin::Internal
