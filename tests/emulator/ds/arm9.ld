/* The ARM9 program runs where the header's load address puts it: the start
   of main RAM. One loaded block: code, then read-only data (the check table
   among it). Whatever the image builder appends to the binary follows
   __binary_end. */
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
  . = 0x02000000;
  .text : { KEEP(*(.text.start)) *(.text*) }
  .rodata : { *(.rodata*) KEEP(*(.check_table)) }
  . = ALIGN(4);
  __binary_end = .;
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
  ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the ARM9 program must not use writable globals")
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
