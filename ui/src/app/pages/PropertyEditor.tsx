// The PropertyEditor page module: the property form given an existing property.

import { PropertyForm, type PropertyFormProps } from './property/PropertyForm';
import type { ListProperty } from './property/formModel';

export type PropertyEditorProps = Omit<PropertyFormProps, 'property' | 'initialDraft' | 'onDraft' | 'status'> & {
  property: ListProperty;
};

export default function PropertyEditor(props: PropertyEditorProps) {
  return <PropertyForm {...props} />;
}
