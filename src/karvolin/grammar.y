// The grammar of the template language, for the lemon parser generator.
//
// Every tree node is made by a reduction and owned by the parser's stack
// until a later reduction takes it over; whatever is left on the stack when
// parsing fails is destroyed there. Reductions adopt their children only
// through calls that cannot throw once the memory for the new node exists,
// so a failed allocation never leaves a child owned twice. Each new node is
// counted against the template's operation budget as it is made
// (processor->count, or processor->nest for expressions that may grow deep);
// see karvolin/tokenprocessor.h for what a node counts.

%name KarvolinParse
%token_prefix KARVOLIN_TOKEN_
%extra_argument { Karvolin::Internal::TokenProcessor *processor }
%token_type { Karvolin::Internal::Token * }
%token_destructor { delete $$; (void)processor; }
%stack_size 1000
%start_symbol start

%include {
#include <cstdlib>
#include <memory>

#include "karvolin/literal.h"
#include "karvolin/modifierexpression.h"
#include "karvolin/operator.h"
#include "karvolin/parser.h"
#include "karvolin/statement.h"
#include "karvolin/token.h"
#include "karvolin/tokenprocessor.h"
#include "karvolin/variable.h"

namespace K = Karvolin::Internal;

namespace {

// Adopts a node or token that the parser's stack held until now.
template <class T>
std::unique_ptr<T> own(T* pointer) noexcept
{
    return std::unique_ptr<T>(pointer);
}

} // namespace
}

%syntax_error {
    (void)yymajor;
    (void)yyminor;
    processor->syntaxError();
}
%parse_failure { processor->parseFailure(); }
%stack_overflow { processor->stackOverflow(); }

// The terminals, in the order of their codes (see karvolin/token.h).
%token OR AND NOT EQ NE REGEX LT LE GT GE INTEGER DOUBLE PLUS MINUS MULTIPLY DIVIDE MOD EXP UMINUS
       COLON PIPE DOT LBRACK RBRACK MODE IDENTIFIER END_BRACES ESCAPE RAW EXPRESSION IF ENDIF ELSE ELSEIF
       FOREACH VARIABLE IN ENDFOREACH AS ASSIGN_FOREACH FOREACH_ELSE ASSIGN TO IS LPAREN RPAREN TRUE FALSE
       STRING.

// From loosest to tightest. A modifier chain keeps growing ($a|b|c is one
// chain of two modifiers, not a chain applied to a chain).
%left OR.
%left AND.
%right NOT.
%left EQ NE REGEX.
%left LT LE GT GE.
%left PLUS MINUS.
%left MULTIPLY DIVIDE MOD.
%right PIPE.

%type statements { K::Statements * }
%destructor statements { delete $$; }
%type statement { K::Statement * }
%destructor statement { delete $$; }
%type ifStatement { K::IfStatement * }
%destructor ifStatement { delete $$; }
%type elseStatement { K::Statements * }
%destructor elseStatement { delete $$; }
%type foreachStatement { K::ForEachStatement * }
%destructor foreachStatement { delete $$; }
%type assignStatement { K::AssignStatement * }
%destructor assignStatement { delete $$; }
%type expr { K::Expression * }
%destructor expr { delete $$; }
%type literal { K::Literal * }
%destructor literal { delete $$; }
%type variable { K::Variable * }
%destructor variable { delete $$; }
%type modifiers { K::Modifiers * }
%destructor modifiers { delete $$; }
%type modifier { K::ModifierExpression * }
%destructor modifier { delete $$; }
%type parameters { K::Parameters * }
%destructor parameters { delete $$; }

start ::= MODE IDENTIFIER(I) END_BRACES statements(S). {
    processor->mode(I);
    processor->accept(S);
}
start ::= ESCAPE statements(S). {
    auto html = std::make_unique<K::Token>("html");
    processor->mode(html.release());
    processor->accept(S);
}
start ::= statements(S). { processor->accept(S); }

statements(A) ::= statements(B) statement(C). {
    B->append(C);
    A = B;
}
statements(A) ::= statement(B). {
    auto list = std::make_unique<K::Statements>();
    list->append(B);
    A = list.release();
}

statement(A) ::= ifStatement(B). { A = B; }
statement(A) ::= RAW(T). { A = processor->count(new K::RawStatement(own(T))); }
statement(A) ::= EXPRESSION expr(E) END_BRACES. { A = processor->count(new K::ExpressionStatement(own(E))); }

ifStatement(A) ::= IF expr(E) END_BRACES statements(S) elseStatement(L). {
    A = processor->count(new K::IfStatement(own(E), own(S), own(L)));
}
ifStatement(A) ::= IF expr(E) END_BRACES statements(S) ENDIF. {
    A = processor->count(new K::IfStatement(own(E), own(S), nullptr));
}

elseStatement(A) ::= ELSE statements(S) ENDIF. { A = S; }
elseStatement(A) ::= ELSEIF expr(E) END_BRACES statements(S) elseStatement(L). {
    auto list = std::make_unique<K::Statements>();
    list->reserve(1);
    list->append(processor->count(new K::IfStatement(own(E), own(S), own(L))));
    A = list.release();
}
elseStatement(A) ::= ELSEIF expr(E) END_BRACES statements(S) ENDIF. {
    auto list = std::make_unique<K::Statements>();
    list->reserve(1);
    list->append(processor->count(new K::IfStatement(own(E), own(S), nullptr)));
    A = list.release();
}

statement(A) ::= foreachStatement(B). { A = B; }

// A loop's first pass makes six calls: the iterator, its test, reading and
// binding the value, the step and the last test; two more bind a key, and
// one more tests for the foreachelse branch.
foreachStatement(A) ::= FOREACH VARIABLE(V) IN variable(S) END_BRACES statements(B) ENDFOREACH. {
    A = processor->count(new K::ForEachStatement(own(S), nullptr, own(V), own(B), nullptr), 6);
}
foreachStatement(A) ::= FOREACH variable(S) AS VARIABLE(V) END_BRACES statements(B) ENDFOREACH. {
    A = processor->count(new K::ForEachStatement(own(S), nullptr, own(V), own(B), nullptr), 6);
}
foreachStatement(A) ::= FOREACH variable(S) AS VARIABLE(KEY) ASSIGN_FOREACH VARIABLE(V) END_BRACES statements(B) ENDFOREACH. {
    A = processor->count(new K::ForEachStatement(own(S), own(KEY), own(V), own(B), nullptr), 8);
}
foreachStatement(A) ::= FOREACH VARIABLE(V) IN variable(S) END_BRACES statements(B) FOREACH_ELSE statements(E) ENDFOREACH. {
    A = processor->count(new K::ForEachStatement(own(S), nullptr, own(V), own(B), own(E)), 7);
}
foreachStatement(A) ::= FOREACH variable(S) AS VARIABLE(V) END_BRACES statements(B) FOREACH_ELSE statements(E) ENDFOREACH. {
    A = processor->count(new K::ForEachStatement(own(S), nullptr, own(V), own(B), own(E)), 7);
}
foreachStatement(A) ::= FOREACH variable(S) AS VARIABLE(KEY) ASSIGN_FOREACH VARIABLE(V) END_BRACES statements(B) FOREACH_ELSE statements(E) ENDFOREACH. {
    A = processor->count(new K::ForEachStatement(own(S), own(KEY), own(V), own(B), own(E)), 9);
}

statement(A) ::= assignStatement(B). { A = B; }

assignStatement(A) ::= ASSIGN expr(E) TO VARIABLE(V) END_BRACES. {
    A = processor->count(new K::AssignStatement(own(V), own(E)));
}
assignStatement(A) ::= EXPRESSION VARIABLE(V) IS expr(E) END_BRACES. {
    A = processor->count(new K::AssignStatement(own(V), own(E)));
}

expr(A) ::= expr(B) REGEX expr(C). { A = processor->nest(new K::BinaryRegexOperator(own(B), own(C))); }
expr(A) ::= expr(B) EQ expr(C). { A = processor->nest(new K::BinaryEqualsOperator(own(B), own(C))); }
expr(A) ::= expr(B) NE expr(C). { A = processor->nest(new K::BinaryNotEqualsOperator(own(B), own(C))); }
expr(A) ::= expr(B) GT expr(C). { A = processor->nest(new K::BinaryGreaterOperator(own(B), own(C))); }
expr(A) ::= expr(B) GE expr(C). { A = processor->nest(new K::BinaryGreaterEqualsOperator(own(B), own(C))); }
expr(A) ::= expr(B) LT expr(C). { A = processor->nest(new K::BinaryLesserOperator(own(B), own(C))); }
expr(A) ::= expr(B) LE expr(C). { A = processor->nest(new K::BinaryLesserEqualsOperator(own(B), own(C))); }
expr(A) ::= NOT expr(B). { A = processor->nest(new K::BooleanInverter(own(B))); }
expr(A) ::= expr(B) AND expr(C). { A = processor->nest(new K::BinaryAndOperator(own(B), own(C))); }
expr(A) ::= expr(B) OR expr(C). { A = processor->nest(new K::BinaryOrOperator(own(B), own(C))); }
expr(A) ::= LPAREN expr(B) RPAREN. { A = B; }
expr(A) ::= variable(B). { A = B; }
expr(A) ::= expr(B) PLUS expr(C). { A = processor->nest(new K::BinaryPlusOperator(own(B), own(C))); }
expr(A) ::= expr(B) MINUS expr(C). { A = processor->nest(new K::BinaryMinusOperator(own(B), own(C))); }
expr(A) ::= expr(B) MULTIPLY expr(C). { A = processor->nest(new K::BinaryMultiplyOperator(own(B), own(C))); }
expr(A) ::= expr(B) DIVIDE expr(C). { A = processor->nest(new K::BinaryDivideOperator(own(B), own(C))); }
expr(A) ::= expr(B) MOD expr(C). { A = processor->nest(new K::BinaryModuloOperator(own(B), own(C))); }
expr(A) ::= literal(B). { A = B; }

literal(A) ::= TRUE. { A = processor->count(new K::LiteralBoolean(true)); }
literal(A) ::= FALSE. { A = processor->count(new K::LiteralBoolean(false)); }
literal(A) ::= INTEGER(T). {
    A = processor->count(new K::LiteralInteger(std::strtoll(T->c_str(), nullptr, 10), own(T)));
}
literal(A) ::= MINUS INTEGER(T). {
    T->insert(0, 1, '-');
    A = processor->count(new K::LiteralInteger(std::strtoll(T->c_str(), nullptr, 10), own(T)));
}
literal(A) ::= DOUBLE(T). { A = processor->count(new K::LiteralDouble(std::strtod(T->c_str(), nullptr), own(T))); }
literal(A) ::= MINUS DOUBLE(T). {
    T->insert(0, 1, '-');
    A = processor->count(new K::LiteralDouble(std::strtod(T->c_str(), nullptr), own(T)));
}
literal(A) ::= STRING(T). { A = processor->count(new K::LiteralString(own(T))); }

// The literal taken as a value and the chain: two operations.
variable(A) ::= literal(L) PIPE modifiers(M). {
    A = processor->count(new K::Filter(own<K::Variable>(new K::AnonymousVariable(own(L))), own(M)), 2);
}
variable(A) ::= VARIABLE(V). {
    processor->personalize();
    A = processor->count(new K::LiteralVariable(own(V)));
}
variable(A) ::= variable(B) LBRACK expr(E) RBRACK. {
    processor->personalize();
    A = processor->nest(new K::VariableArrayAccess(own(B), own(E)));
}
variable(A) ::= variable(B) DOT IDENTIFIER(I). {
    processor->personalize();
    A = processor->nest(new K::LiteralArrayAccess(own(B), own(I)));
}
variable(A) ::= variable(B) PIPE modifiers(M). { A = processor->nest(new K::Filter(own(B), own(M))); }

modifiers(A) ::= modifiers(B) PIPE modifier(C). {
    B->append(C);
    A = B;
}
modifiers(A) ::= modifier(B). {
    auto list = std::make_unique<K::Modifiers>();
    list->append(B);
    A = list.release();
}

// A run looks a modifier up and then applies it: two operations.
modifier(A) ::= IDENTIFIER(I) COLON parameters(P). {
    A = processor->count(new K::ModifierExpression(own(I), own(P)), 2);
}
modifier(A) ::= IDENTIFIER(I). { A = processor->count(new K::ModifierExpression(own(I), nullptr), 2); }

parameters(A) ::= parameters(B) COLON literal(C). {
    B->append(C);
    A = B;
}
parameters(A) ::= literal(B). {
    auto list = std::make_unique<K::Parameters>();
    list->append(B);
    A = list.release();
}

%code {
// The tokenizers return the codes of karvolin/token.h; they must be the
// parser's own.
static_assert(KARVOLIN_TOKEN_OR == K::Tokens::Or);
static_assert(KARVOLIN_TOKEN_GE == K::Tokens::Ge);
static_assert(KARVOLIN_TOKEN_INTEGER == K::Tokens::Integer);
static_assert(KARVOLIN_TOKEN_UMINUS == K::Tokens::UMinus);
static_assert(KARVOLIN_TOKEN_COLON == K::Tokens::Colon);
static_assert(KARVOLIN_TOKEN_PIPE == K::Tokens::Pipe);
static_assert(KARVOLIN_TOKEN_RBRACK == K::Tokens::RBrack);
static_assert(KARVOLIN_TOKEN_MODE == K::Tokens::Mode);
static_assert(KARVOLIN_TOKEN_IDENTIFIER == K::Tokens::Identifier);
static_assert(KARVOLIN_TOKEN_END_BRACES == K::Tokens::EndBraces);
static_assert(KARVOLIN_TOKEN_ESCAPE == K::Tokens::Escape);
static_assert(KARVOLIN_TOKEN_RAW == K::Tokens::Raw);
static_assert(KARVOLIN_TOKEN_EXPRESSION == K::Tokens::Expression);
static_assert(KARVOLIN_TOKEN_IF == K::Tokens::If);
static_assert(KARVOLIN_TOKEN_ENDIF == K::Tokens::EndIf);
static_assert(KARVOLIN_TOKEN_ELSE == K::Tokens::Else);
static_assert(KARVOLIN_TOKEN_ELSEIF == K::Tokens::ElseIf);
static_assert(KARVOLIN_TOKEN_FOREACH == K::Tokens::ForEach);
static_assert(KARVOLIN_TOKEN_VARIABLE == K::Tokens::Variable);
static_assert(KARVOLIN_TOKEN_IN == K::Tokens::In);
static_assert(KARVOLIN_TOKEN_ENDFOREACH == K::Tokens::EndForEach);
static_assert(KARVOLIN_TOKEN_AS == K::Tokens::As);
static_assert(KARVOLIN_TOKEN_ASSIGN_FOREACH == K::Tokens::AssignForEach);
static_assert(KARVOLIN_TOKEN_FOREACH_ELSE == K::Tokens::ForEachElse);
static_assert(KARVOLIN_TOKEN_ASSIGN == K::Tokens::Assign);
static_assert(KARVOLIN_TOKEN_TO == K::Tokens::To);
static_assert(KARVOLIN_TOKEN_IS == K::Tokens::Is);
static_assert(KARVOLIN_TOKEN_LPAREN == K::Tokens::LParen);
static_assert(KARVOLIN_TOKEN_RPAREN == K::Tokens::RParen);
static_assert(KARVOLIN_TOKEN_TRUE == K::Tokens::True);
static_assert(KARVOLIN_TOKEN_FALSE == K::Tokens::False);
static_assert(KARVOLIN_TOKEN_STRING == K::Tokens::String);
static_assert(YYNTOKEN == K::Tokens::String + 1, "a terminal without a code");
}
