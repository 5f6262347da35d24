/* The ARM7 program, in the ARM7's own work RAM. */
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
  . = 0x037F8000;
  .text : { KEEP(*(.text.start)) *(.text*) }
  /DISCARD/ : { *(.data*) *(.bss*) *(COMMON) *(.ARM.exidx*) *(.comment) }
}
