#pragma once

// Templates and what they render against the sample data
// (support/templatedata.h), in either syntax version: every kind of
// statement, expression and modifier chain the language has. Shared by the
// tests of native code and of compiled template libraries, which must
// render them alike.

namespace Glimmerant::Testing {

struct Case {
    char const* text;
    char const* expected;
};

// Cases that read the same in both syntax versions.
inline Case const cases[] = {
    // Output and escaping by the template's own mode.
    {"Hello {$name}!", "Hello Ada <&>!"},
    {"{escape}<b>{$name}</b>", "<b>Ada &lt;&amp;&gt;</b>"},
    {"{escape}{$name|raw}", "Ada <&>"},
    {"{escape}{$name|upper|raw}", "ADA <&>"},
    {"{escape}{$name|upper}", "ADA &lt;&amp;&gt;"},
    {"{escape}{'<i>'}", "<i>"},
    {"{escape}{$count} {$price} {$flag}", "7 2.5 true"},
    {"{mode=url}q={$name}", "q=Ada+%3C%26%3E"},
    {"{mode=json}{$quoted}", "say \\\"hi\\\"\\n"},
    {"{mode=HTML}{$name}", "Ada <&>"},
    {"{ldelim}{$count}{rdelim}", "{7}"},
    // Native arithmetic: integers wrap around, doubles print with at most
    // five decimals.
    {"{1 + 2} {7 / 2} {7.0 / 2} {0.1 + 0.2} {10 / 3.0} {2.0 * 1}", "3 3 3.5 0.3 3.33333 2"},
    {"{-7 / 2} {-7 % 3} {7 / -1} {1 + 2 * 3} {(1 + 2) * 3}", "-3 -1 -7 7 9"},
    {"{9223372036854775807 + 1}", "-9223372036854775808"},
    {"{-9223372036854775807 - 2}", "9223372036854775807"},
    {"{-9223372036854775808 / 1} {-9223372036854775807 % -1}", "-9223372036854775808 0"},
    {"{1.0 / $nan}", "nan"},
    // Constant division after a chain of modifiers: the native code must not
    // take a register that the caller expects to find again.
    // Each alone: the register pressure of a whole template is what decides.
    {"{$name|upper|lower+9%8}", "1"},
    {"{$name|upper|lower*(9%8)}", "0"},
    {"{$t|e|n-9%9}", "0"},
    {"{$name|upper|lower-7/2}", "-3"},
    {"{$name|upper|lower+9%8} {$name|upper|lower*(9%8)} {$t|e|n-9%9}", "1 0 0"},
    // Arithmetic on values: floating point only when a value is a double.
    {"{$count + $price} {$count + '3'} {'1.5' + $count} {$count % 4}", "9.5 10 8 3"},
    {"{1 == 1} {1 < 0} {not 1 == 2} {true and false} {true or false}", "true false true false true"},
    // Conditions.
    {"{if $count > 10}a{elseif $count > 5}b{else}c{/if}", "b"},
    {"{if $count > 10}a{elseif $count > 8}b{else}c{/if}", "c"},
    {"{if $zero}t{else}f{/if}{if $empty}t{else}f{/if}{if $missing}t{else}f{/if}{if $list}t{/if}", "ffft"},
    {"{if not $zero}t{/if}{if $flag and $zero}t{else}f{/if}{if $zero or $flag}t{/if}", "tft"},
    {"{if $name == 'Ada <&>'}eq{/if}", "eq"},
    // Equality: integers win over strings, strings compare all their bytes.
    {"{if $count == 7}eq{/if} {if $count == '7'}eq{/if} {if $count == '07'}eq{else}ne{/if} {if '07' == 7}eq{/if}",
     "eq eq ne eq"},
    {"{if $blob == $blob2}eq{else}ne{/if} {if $blob == $blob}eq{/if}", "ne eq"},
    // Doubles win over integers, booleans over strings.
    {"{if $price == 2.5}eq{/if} {if 2 == 2.0}eq{/if} {if true == 'x'}eq{/if} {if false == ''}eq{/if}",
     "eq eq eq eq"},
    // A NaN is equal to nothing and ordered against nothing.
    {"{if $nan == 0.0}eq{else}ne{/if} {if $nan != 0.0}ne{/if} {if $nan < 1.0}lt{else}nlt{/if} "
     "{if $nan >= 1.0}ge{else}nge{/if} {if $nan > $nan}gt{else}ngt{/if}",
     "ne ne nlt nge ngt"},
    // Ordering: values and doubles as doubles, everything else as integers.
    {"{if $price > 2}gt{/if} {if '10' > 9}gt{/if} {if '10' > '9'}gt{/if} {if $price <= 2.5}le{/if}",
     "gt gt gt le"},
    {"{if 1 == 2 < 3}t{else}f{/if}", "t"},
    // Loops, with keys, else branches and scalars.
    {"{foreach $list as $v}[{$v}]{/foreach}", "[a][b][c]"},
    {"{foreach $list as $k => $v}{$k}={$v};{/foreach}", "0=a;1=b;2=c;"},
    {"{foreach $map as $k => $v}{$k}={$v};{/foreach}", "a=first;x=1;y=2;"},
    {"{foreach $v in $list}{$v}{/foreach}", "abc"},
    {"{foreach $missing as $v}x{foreachelse}else{/foreach}", "else"},
    {"{foreach $none as $v}x{foreachelse}else{/foreach}", "else"},
    {"{foreach $count as $v}x{/foreach}|{foreach $count as $v}x{foreachelse}else{/foreach}", "|else"},
    {"{foreach $nested.items as $item}{$item.title}:{foreach $list as $v}{$v}{/foreach};{/foreach}",
     "One:abc;Two:abc;"},
    {"{foreach $list as $v} {/foreach}{$v}", "   c"},
    // Members by name, index and computed key.
    {"{$nested.items[1].title} {$list[$count - 6]} {$map['x']} {$map.a} [{$list[5]}]", "Two b 1 first []"},
    // Assignments shadow the data for the rest of the run.
    {"{$x = 5}{$x * $x}", "25"},
    {"{assign 'q' to $y}{$y}", "q"},
    {"{$name}/{$name = 'Bob'}{$name}", "Ada <&>/Bob"},
    {"{$t = 1.5}{$t} {$b = true}{$b} {$s = $name|upper}{$s} [{$u = $missing}{$u}]", "1.5 true ADA <&> []"},
    // Modifier chains with parameters of every kind.
    {"{$name|upper}", "ADA <&>"},
    {"{$text|truncate:13}|{$text|truncate:13:'...':true}", "the quick...|the quick ..."},
    {"{$text|replace:'quick':'slow'|ucfirst}", "The slow brown fox"},
    {"{$text|nosuchmodifier}", "the quick brown fox"},
    {"{$price|number_format:2} {$text|substr:4:5} {'abc'|spacify:'-'} {$text|count_words}", "2.50 quick a-b-c 4"},
    {"{$text|regex_replace:'o(\\w)':'0$1'}", "the quick br0wn f0x"},
    {"{$empty|default:5} {$empty|default:1.5} {$empty|default:true} {$empty|default:'s'}", "5 1.5 true s"},
    {"{'hello'|upper}", "HELLO"},
    {"{if $text|strlen > 10}long{/if} {if $text|upper == 'THE QUICK BROWN FOX'}same{/if} "
     "{if $empty|default:'x'}set{/if}",
     "long same set"},
};

} // namespace Glimmerant::Testing
